/* The per-thread error queue and the texts of packed error codes. */

#include <openssl/err.h>
#include <openssl/bio.h>

#include <assert.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../internal.h"
#include "err_internal.h"

/* One slot of the error ring. The slot owns |data|, a string from the platform allocator, but
   merely borrows |file|, which has to outlive it as a string literal does. An all-zero slot is a
   valid empty one, which both calloc and err_clear rely on. */
struct err_error_st {
  const char *file;
  char *data;
  /* The library and reason joined by ERR_PACK. Readers return this number, and 0 when the queue is
     empty. */
  uint32_t packed;
  uint16_t line;
  /* Set by ERR_set_mark. err_copy leaves it out, so saved and restored errors carry no mark. */
  uint8_t mark;
};

/* The ring kept for one thread. |top| is the slot of the newest error, |bottom| the slot just
   before the oldest, and equal indices mean empty, so at most ERR_NUM_ERRORS - 1 errors fit. In a
   ring of 16, bottom 14 and top 1 mean three errors, in slots 15, 0 and 1. */
typedef struct err_state_st {
  struct err_error_st errors[ERR_NUM_ERRORS];
  unsigned top;
  unsigned bottom;
  /* The detail string last handed out by a removing read, kept alive for that caller. */
  char *to_free;
  /* Nesting depth of suppression. While it is above zero, new errors and new details are dropped. */
  unsigned suppress_count;
} ERR_QUEUE;

/* A snapshot with the oldest error at index 0. Its detail strings are its own copies, so later
   changes to the queue do not touch it. */
struct err_save_state_st {
  struct err_error_st *errors;
  size_t num_errors;
};

/* Texts are static, but the source file name is shortened to the part below the library's
 * source directory so that build paths do not leak into error lines. */
static const char *err_short_file(const char *file) {
  if (file == NULL) {
    return NULL;
  }
  /* The result points into |file|, with nothing allocated: "/build/kryptal/crypto/err/err.c" gives
     "err/err.c". A path without the marker is returned whole. */
  const char *marker = strstr(file, "kryptal/crypto/");
  if (marker != NULL) {
    return marker + strlen("kryptal/crypto/");
  }
  return file;
}

/* The slot must be zeroed or properly filled beforehand, because |data| goes straight to free.
   Clearing twice is harmless, as the first call leaves null there. */
static void err_clear(struct err_error_st *error) {
  free(error->data);
  memset(error, 0, sizeof(*error));
}

/* |dst| must be an initialised slot other than |src|, since it is cleared first. If strdup fails
   the copy just lacks its detail, and the code, file and line are still kept. */
static void err_copy(struct err_error_st *dst, const struct err_error_st *src) {
  err_clear(dst);
  dst->file = src->file;
  if (src->data != NULL) {
    dst->data = strdup(src->data);
  }
  dst->packed = src->packed;
  dst->line = src->line;
}

/* Registered as the thread-local destructor, so a thread's queue and its strings go away with the
   thread. */
static void err_state_free(void *statep) {
  ERR_QUEUE *state = statep;
  if (state == NULL) {
    return;
  }
  for (unsigned i = 0; i < ERR_NUM_ERRORS; i++) {
    err_clear(&state->errors[i]);
  }
  free(state->to_free);
  free(state);
}

/* Creates the calling thread's queue on first use. Because each thread sees its own queue, the
   functions here change it without locks. Null means the queue could not be set up. */
static ERR_QUEUE *err_get_state(void) {
  ERR_QUEUE *state = CRYPTO_get_thread_local(OPENSSL_THREAD_LOCAL_ERR);
  if (state == NULL) {
    state = calloc(1, sizeof(ERR_QUEUE));
    if (state == NULL) {
      return NULL;
    }
    if (!CRYPTO_set_thread_local(OPENSSL_THREAD_LOCAL_ERR, state, err_state_free)) {
      return NULL;
    }
  }
  return state;
}

/* The one reader behind the get and peek functions. |inc| removes the error that was read, and
   |top| picks the newest instead of the oldest. The two cannot be combined, since removal works by
   advancing |bottom|. */
static uint32_t get_error_values(int inc, int top, const char **file, int *line,
                                 const char **data, int *flags) {
  ERR_QUEUE *state = err_get_state();
  if (state == NULL || state->bottom == state->top) {
    return 0;
  }

  unsigned i;
  if (top) {
    assert(!inc);
    i = state->top;
  } else {
    /* |bottom| is itself not an error, so the oldest one sits in the slot after it. */
    i = (state->bottom + 1) % ERR_NUM_ERRORS;
  }
  struct err_error_st *error = &state->errors[i];
  uint32_t ret = error->packed;

  /* The position is written only when both pointers are given; passing just one leaves it
     untouched. */
  if (file != NULL && line != NULL) {
    if (error->file == NULL) {
      *file = "NA";
      *line = 0;
    } else {
      *file = error->file;
      *line = error->line;
    }
  }

  /* |flags| is filled in only along with |data|. An error without detail yields an empty string
     and flags 0, so the caller gets a usable pointer either way. */
  if (data != NULL) {
    if (error->data == NULL) {
      *data = "";
      if (flags != NULL) {
        *flags = 0;
      }
    } else {
      *data = error->data;
      if (flags != NULL) {
        *flags = ERR_FLAG_STRING | ERR_FLAG_MALLOCED;
      }
      /* The caller's pointer must stay valid until the next removing read. */
      if (inc) {
        /* Ownership of the string moves from the slot to |to_free|, releasing the one handed out
           earlier. */
        free(state->to_free);
        state->to_free = error->data;
        /* Without this, err_clear below would free the string the caller was just given. */
        error->data = NULL;
      }
    }
  }

  if (inc) {
    assert(!top);
    err_clear(error);
    /* The emptied slot becomes the new position before the oldest error, which takes it out of the
       queue. */
    state->bottom = i;
  }
  return ret;
}

uint32_t ERR_get_error(void) { return get_error_values(1, 0, NULL, NULL, NULL, NULL); }

uint32_t ERR_get_error_line(const char **file, int *line) {
  return get_error_values(1, 0, file, line, NULL, NULL);
}

/* Removes the oldest error. |*data| belongs to the queue: the caller must not free it, and must
   copy it to keep it past a later removing read or ERR_clear_error. */
uint32_t ERR_get_error_line_data(const char **file, int *line, const char **data,
                                 int *flags) {
  return get_error_values(1, 0, file, line, data, flags);
}

uint32_t ERR_peek_error(void) { return get_error_values(0, 0, NULL, NULL, NULL, NULL); }

uint32_t ERR_peek_error_line(const char **file, int *line) {
  return get_error_values(0, 0, file, line, NULL, NULL);
}

/* Nothing is removed, so |*data| still belongs to the slot and dies when that error is removed,
   replaced or cleared. */
uint32_t ERR_peek_error_line_data(const char **file, int *line, const char **data,
                                  int *flags) {
  return get_error_values(0, 0, file, line, data, flags);
}

/* The newest error is usually the outermost report of a failure, while ERR_peek_error gives the
   first one queued. */
uint32_t ERR_peek_last_error(void) { return get_error_values(0, 1, NULL, NULL, NULL, NULL); }

uint32_t ERR_peek_last_error_line(const char **file, int *line) {
  return get_error_values(0, 1, file, line, NULL, NULL);
}

uint32_t ERR_peek_last_error_line_data(const char **file, int *line, const char **data,
                                       int *flags) {
  return get_error_values(0, 1, file, line, data, flags);
}

/* Also frees the string from the last removing read, so pointers obtained from it end here. The
   suppression depth is left as it is. */
void ERR_clear_error(void) {
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL) {
    return;
  }
  for (unsigned i = 0; i < ERR_NUM_ERRORS; i++) {
    err_clear(&state->errors[i]);
  }
  free(state->to_free);
  state->to_free = NULL;
  state->top = state->bottom = 0;
}

/* Only the calling thread's queue can be reached, so a non-null |tid| does nothing. The queue is
   emptied, not released; that happens at thread exit. */
void ERR_remove_thread_state(const CRYPTO_THREADID *tid) {
  if (tid != NULL) {
    return;
  }
  ERR_clear_error();
}

void ERR_remove_state(unsigned long pid) {
  (void)pid;
  ERR_clear_error();
}

void ERR_clear_system_error(void) { errno = 0; }

/* Attaches |data| (platform-allocated, owned) to the newest error, or frees it. */
static void err_set_error_data(char *data) {
  ERR_QUEUE *const state = err_get_state();
  /* The suppression test matters because ERR_put_error recorded nothing meanwhile: the newest slot
     is an older error, and the detail would land on the wrong one. */
  if (state == NULL || state->top == state->bottom || state->suppress_count > 0) {
    free(data);
    return;
  }
  struct err_error_st *error = &state->errors[state->top];
  /* A second detail for the same error replaces the first rather than extending it. */
  free(error->data);
  error->data = data;
}

/* Appends an error as the newest one. Details are attached afterwards by the ERR_add_error_data
   family, which looks for the newest slot, so those calls must come directly after this one. */
void ERR_put_error(int library, int unused_func, int reason, const char *file, unsigned line) {
  (void)unused_func;
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL || state->suppress_count > 0) {
    return;
  }

  /* A system error with reason 0 takes its reason from errno, so the caller must not disturb errno
     between the failing call and this one. */
  if (library == ERR_LIB_SYS && reason == 0) {
    reason = errno;
  }

  state->top = (state->top + 1) % ERR_NUM_ERRORS;
  /* The ring is full, so the oldest error gives way. With 16 slots, bottom 3 and top 2, the new
     error goes into slot 3 and bottom moves to 4, the slot of the error just dropped. */
  if (state->top == state->bottom) {
    state->bottom = (state->bottom + 1) % ERR_NUM_ERRORS;
  }

  struct err_error_st *error = &state->errors[state->top];
  /* The slot may still hold the detail of an error dropped earlier, which is freed here. */
  err_clear(error);
  error->file = err_short_file(file);
  error->line = (uint16_t)line;
  error->packed = ERR_PACK(library, reason);
}

/* Joins |num| strings in two passes, one to measure and one to copy, skipping null entries. If the
   size overflows or malloc fails, the error simply stays without detail. */
static void err_add_error_vdata(unsigned num, va_list args) {
  size_t total_size = 0;
  va_list args_copy;
  /* Walking the arguments uses up a va_list, so the measuring pass runs on a copy. */
  va_copy(args_copy, args);
  for (unsigned i = 0; i < num; i++) {
    const char *substr = va_arg(args_copy, const char *);
    if (substr == NULL) {
      continue;
    }
    size_t substr_len = strlen(substr);
    if (SIZE_MAX - total_size < substr_len) {
      va_end(args_copy);
      return;
    }
    total_size += substr_len;
  }
  va_end(args_copy);
  /* Leaves room for the terminating zero added next, which would otherwise wrap the size to 0. */
  if (total_size == SIZE_MAX) {
    return;
  }
  total_size += 1;
  char *buf = malloc(total_size);
  if (buf == NULL) {
    return;
  }
  buf[0] = '\0';
  size_t used = 0;
  for (unsigned i = 0; i < num; i++) {
    const char *substr = va_arg(args, const char *);
    if (substr == NULL) {
      continue;
    }
    size_t substr_len = strlen(substr);
    memcpy(buf + used, substr, substr_len);
    used += substr_len;
  }
  buf[used] = '\0';
  err_set_error_data(buf);
}

/* |count| must equal the number of string arguments that follow. The strings "a", null and "b"
   with a count of 3 give the detail "ab". */
void ERR_add_error_data(unsigned count, ...) {
  va_list args;
  va_start(args, count);
  err_add_error_vdata(count, args);
  va_end(args);
}

void ERR_add_error_dataf(const char *format, ...) {
  char *buf = NULL;
  va_list ap;
  va_start(ap, format);
  /* The platform allocator is asked for because slots release their detail with plain free, not
     OPENSSL_free. */
  if (OPENSSL_vasprintf_internal(&buf, format, ap, /*system_malloc=*/1) == -1) {
    va_end(ap);
    return;
  }
  va_end(ap);
  err_set_error_data(buf);
}

/* The queue keeps its own strdup copy, so |data| may come from OPENSSL_malloc. With
   ERR_FLAG_MALLOCED the caller's string is taken over and freed here, even if the copy failed. */
void ERR_set_error_data(char *data, int flags) {
  if (!(flags & ERR_FLAG_STRING) || data == NULL) {
    return;
  }
  char *copy = strdup(data);
  if (copy != NULL) {
    err_set_error_data(copy);
  }
  if (flags & ERR_FLAG_MALLOCED) {
    OPENSSL_free(data);
  }
}

/* Marks the newest error so that ERR_pop_to_mark can return to this point. An empty queue has no
   slot to mark, so the result is 0. */
int ERR_set_mark(void) {
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL || state->bottom == state->top) {
    return 0;
  }
  state->errors[state->top].mark |= ERR_FLAG_MARK;
  return 1;
}

/* Drops errors from the newest back to the nearest mark. The marked error itself stays and loses
   its mark, so the next call goes back to an earlier one. With no mark the whole queue is emptied
   and the result is 0. */
int ERR_pop_to_mark(void) {
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL) {
    return 0;
  }
  while (state->bottom != state->top) {
    struct err_error_st *error = &state->errors[state->top];
    if (error->mark & ERR_FLAG_MARK) {
      error->mark &= ~ERR_FLAG_MARK;
      return 1;
    }
    err_clear(error);
    /* Steps back around the ring by hand, since decrementing an unsigned 0 would give a huge
       index. */
    if (state->top == 0) {
      state->top = ERR_NUM_ERRORS - 1;
    } else {
      state->top--;
    }
  }
  return 0;
}

/* Calls nest, and each successful one needs its own ERR_suppress_errors_end before recording
   resumes. */
int ERR_suppress_errors_begin(void) {
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL) {
    return 0;
  }
  state->suppress_count++;
  return 1;
}

void ERR_suppress_errors_end(void) {
  ERR_QUEUE *const state = err_get_state();
  /* An unmatched end must not wrap the unsigned count, which would silence the thread's errors. */
  if (state != NULL && state->suppress_count > 0) {
    state->suppress_count--;
  }
}

/* An empty queue is saved as null, and ERR_restore_state answers null by clearing the queue, so
   the pair still round-trips. The caller releases the result with ERR_SAVE_STATE_free. */
ERR_SAVE_STATE *ERR_save_state(void) {
  ERR_QUEUE *const state = err_get_state();
  if (state == NULL || state->top == state->bottom) {
    return NULL;
  }
  ERR_SAVE_STATE *ret = malloc(sizeof(ERR_SAVE_STATE));
  if (ret == NULL) {
    return NULL;
  }
  /* When the ring has wrapped, its size is added first: with 16 slots, bottom 14 and top 1 this
     gives 16 + 1 - 14 = 3. */
  size_t num_errors = state->top >= state->bottom
                          ? state->top - state->bottom
                          : ERR_NUM_ERRORS + state->top - state->bottom;
  assert(num_errors < ERR_NUM_ERRORS);
  ret->errors = calloc(num_errors, sizeof(struct err_error_st));
  if (ret->errors == NULL) {
    free(ret);
    return NULL;
  }
  ret->num_errors = num_errors;
  for (size_t i = 0; i < num_errors; i++) {
    /* Walks from the oldest error to the newest, unrolling the ring into a plain array. */
    size_t j = (state->bottom + i + 1) % ERR_NUM_ERRORS;
    err_copy(&ret->errors[i], &state->errors[j]);
  }
  return ret;
}

/* Replaces the thread's queue with copies of the snapshot, which stays valid and can be restored
   again or freed. */
void ERR_restore_state(const ERR_SAVE_STATE *state) {
  if (state == NULL || state->num_errors == 0) {
    ERR_clear_error();
    return;
  }
  /* A count this large would make |top| and |bottom| collide, and a full ring would read as empty. */
  if (state->num_errors >= ERR_NUM_ERRORS) {
    abort();
  }
  ERR_QUEUE *const dst = err_get_state();
  if (dst == NULL) {
    return;
  }
  for (size_t i = 0; i < state->num_errors; i++) {
    err_copy(&dst->errors[i], &state->errors[i]);
  }
  /* The copies fill slots 0 to n - 1, so |bottom| is put on the last slot, from which the next one
     wraps to slot 0. */
  dst->top = (unsigned)(state->num_errors - 1);
  dst->bottom = ERR_NUM_ERRORS - 1;
}

void ERR_SAVE_STATE_free(ERR_SAVE_STATE *state) {
  if (state == NULL) {
    return;
  }
  for (size_t i = 0; i < state->num_errors; i++) {
    err_clear(&state->errors[i]);
  }
  free(state->errors);
  free(state);
}

static struct CRYPTO_STATIC_MUTEX global_next_library_mutex = CRYPTO_STATIC_MUTEX_INIT;
/* Numbers given out start just past the named libraries, so they have no entry in kLibraryNames
   and are printed as lib(N). */
static int global_next_library = ERR_NUM_LIBS;

int ERR_get_next_error_library(void) {
  CRYPTO_STATIC_MUTEX_lock_write(&global_next_library_mutex);
  int ret = global_next_library++;
  CRYPTO_STATIC_MUTEX_unlock_write(&global_next_library_mutex);
  return ret;
}

/* The texts are compiled into the program, so the load and free calls have nothing to do. */
void ERR_load_CRYPTO_strings(void) {}
void ERR_load_crypto_strings(void) {}
void ERR_load_BIO_strings(void) {}
void ERR_load_ERR_strings(void) {}
void ERR_load_RAND_strings(void) {}
void ERR_free_strings(void) {}

/* Indexed by library number, so the order must follow the ERR_LIB_ constants. Reasons below
   ERR_NUM_LIBS are looked up here as well. */
static const char *const kLibraryNames[ERR_NUM_LIBS] = {
    "invalid library (0)",
    "unknown library",
    "system library",
    "bignum routines",
    "RSA routines",
    "Diffie-Hellman routines",
    "public key routines",
    "memory buffer routines",
    "object identifier routines",
    "PEM routines",
    "DSA routines",
    "X.509 certificate routines",
    "ASN.1 encoding routines",
    "configuration file routines",
    "common libcrypto routines",
    "elliptic curve routines",
    "SSL routines",
    "BIO routines",
    "PKCS7 routines",
    "PKCS8 routines",
    "X509 V3 routines",
    "random number generator",
    "ENGINE routines",
    "OCSP routines",
    "UI routines",
    "COMP routines",
    "ECDSA routines",
    "ECDH routines",
    "HMAC routines",
    "Digest functions",
    "Cipher functions",
    "HKDF functions",
    "Trust Token functions",
    "User defined functions",
};

/* Null tells ERR_error_string_n to print the number instead; the public wrapper turns it into a
   fixed text. */
static const char *err_lib_error_string(uint32_t packed_error) {
  const unsigned lib = ERR_GET_LIB(packed_error);
  if (lib >= ERR_NUM_LIBS) {
    return NULL;
  }
  return kLibraryNames[lib];
}

const char *ERR_lib_error_string(uint32_t packed_error) {
  const char *ret = err_lib_error_string(packed_error);
  return ret == NULL ? "unknown library" : ret;
}

const char *ERR_func_error_string(uint32_t packed_error) {
  (void)packed_error;
  return "OPENSSL_internal";
}

/* Compares the upper 17 bits, library and reason. The lower 15 hold the text's offset, which the
   search key does not know. */
static int err_string_cmp(const void *a, const void *b) {
  const uint32_t a_key = *((const uint32_t *)a) >> 15;
  const uint32_t b_key = *((const uint32_t *)b) >> 15;
  if (a_key < b_key) {
    return -1;
  } else if (a_key > b_key) {
    return 1;
  }
  return 0;
}

static const char *err_string_lookup(uint32_t lib, uint32_t key) {
  /* Larger values would spill into neighbouring fields of the search key and could match another
     entry. */
  if (lib >= (1 << 6) || key >= (1 << 11)) {
    return NULL;
  }
  /* The layout is 6 bits of library, 11 of reason and 15 of offset. Library 4 with reason 100
     gives 268435456 + 3276800 = 271712256. */
  uint32_t search_key = lib << 26 | key << 15;
  /* The binary search needs the table sorted by library and then reason. */
  const uint32_t *result = bsearch(&search_key, kOpenSSLReasonValues, kOpenSSLReasonValuesLen,
                                   sizeof(uint32_t), err_string_cmp);
  if (result == NULL) {
    return NULL;
  }
  return &kOpenSSLReasonStringData[(*result) & 0x7fff];
}

static const char *err_reason_error_string(uint32_t packed_error) {
  const uint32_t lib = ERR_GET_LIB(packed_error);
  const uint32_t reason = ERR_GET_REASON(packed_error);

  if (lib == ERR_LIB_SYS) {
    if (reason < 127) {
      return strerror((int)reason);
    }
    return NULL;
  }
  /* A reason in the range of library numbers says that the failure came from that library, so its
     name serves as the text. */
  if (reason < ERR_NUM_LIBS) {
    return kLibraryNames[reason];
  }
  /* Reasons below 100 mean the same in every library, so they are resolved here without the table. */
  if (reason < 100) {
    switch (reason) {
      case ERR_R_MALLOC_FAILURE:
        return "malloc failure";
      case ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED:
        return "function should not have been called";
      case ERR_R_PASSED_NULL_PARAMETER:
        return "passed a null parameter";
      case ERR_R_INTERNAL_ERROR:
        return "internal error";
      case ERR_R_OVERFLOW:
        return "overflow";
      default:
        return NULL;
    }
  }
  return err_string_lookup(lib, reason);
}

const char *ERR_reason_error_string(uint32_t packed_error) {
  const char *ret = err_reason_error_string(packed_error);
  return ret == NULL ? "unknown error" : ret;
}

char *ERR_error_string(uint32_t packed_error, char *ret) {
  static char buf[ERR_ERROR_STRING_BUF_LEN];
  if (ret == NULL) {
    /* A shared buffer, as callers of this old interface expect. */
    ret = buf;
  }
  /* A caller's own buffer must have room for ERR_ERROR_STRING_BUF_LEN bytes, as no length is
     passed in. */
  return ERR_error_string_n(packed_error, ret, ERR_ERROR_STRING_BUF_LEN);
}

/* Writes "error:code:library:OPENSSL_internal:reason", with the code as eight hex digits, into at
   most |len| bytes including the terminating zero. A library or reason without a text appears as a
   number. */
char *ERR_error_string_n(uint32_t packed_error, char *buf, size_t len) {
  if (len == 0) {
    return buf;
  }
  unsigned lib = ERR_GET_LIB(packed_error);
  unsigned reason = ERR_GET_REASON(packed_error);

  const char *lib_str = err_lib_error_string(packed_error);
  const char *reason_str = err_reason_error_string(packed_error);

  char lib_buf[32], reason_buf[32];
  if (lib_str == NULL) {
    snprintf(lib_buf, sizeof(lib_buf), "lib(%u)", lib);
    lib_str = lib_buf;
  }
  if (reason_str == NULL) {
    snprintf(reason_buf, sizeof(reason_buf), "reason(%u)", reason);
    reason_str = reason_buf;
  }

  int ret = snprintf(buf, len, "error:%08" PRIx32 ":%s:OPENSSL_internal:%s", packed_error,
                     lib_str, reason_str);
  if (ret >= 0 && (size_t)ret >= len) {
    /* The text was cut short; make sure it still holds the four colons readers split on. */
    const unsigned num_colons = 4;
    char *s = buf;
    char *last_pos = &buf[len - 1] - num_colons;
    /* With no more than four bytes there is no room for the colons and the zero, so the cut text
       is left alone. */
    if (len > num_colons) {
      for (unsigned i = 0; i < num_colons; i++) {
        char *colon = strchr(s, ':');
        /* Colon number i must leave room for those after it. With |len| 10 the text is cut to
           "error:080": the first colon, at index 5, is just in time, the second is missing, and
           indices 6 to 8 are overwritten to give "error::::". */
        if (colon == NULL || colon > last_pos + i) {
          for (unsigned j = i; j < num_colons; j++) {
            last_pos[j] = ':';
          }
          break;
        }
        s = colon + 1;
      }
    }
  }
  return buf;
}

/* Empties the queue from the oldest error on, passing one formatted line per error to |callback|. */
void ERR_print_errors_cb(ERR_print_errors_callback_t callback, void *ctx) {
  char buf[ERR_ERROR_STRING_BUF_LEN];
  char buf2[1024];
  const char *file, *data;
  int line, flags;
  uint32_t packed_error;

  /* The queue's address identifies the thread in the printed lines. */
  const unsigned long thread_hash = (uintptr_t)err_get_state();

  for (;;) {
    packed_error = ERR_get_error_line_data(&file, &line, &data, &flags);
    if (packed_error == 0) {
      break;
    }
    ERR_error_string_n(packed_error, buf, sizeof(buf));
    snprintf(buf2, sizeof(buf2), "%lu:%s:%s:%d:%s\n", thread_hash, buf, file, line,
             (flags & ERR_FLAG_STRING) ? data : "");
    /* Later errors stay queued when the callback stops the loop, but the one just passed has
       already been removed. */
    if (callback(buf2, strlen(buf2), ctx) <= 0) {
      break;
    }
  }
}

static int print_errors_to_file(const char *msg, size_t msg_len, void *ctx) {
  (void)msg_len;
  FILE *fp = ctx;
  int res = fputs(msg, fp);
  return res < 0 ? 0 : 1;
}

void ERR_print_errors_fp(FILE *file) { ERR_print_errors_cb(print_errors_to_file, file); }

/* Writes one line to the stream; a stream that takes nothing ends the printing. */
static int print_errors_to_bio(const char *msg, size_t msg_len, void *ctx) {
  return BIO_write_all((BIO *)ctx, msg, msg_len);
}

void ERR_print_errors(BIO *bio) { ERR_print_errors_cb(print_errors_to_bio, bio); }
