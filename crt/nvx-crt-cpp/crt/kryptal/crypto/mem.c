/* The library allocator (every block remembers its size and is wiped when freed), and the
 * small byte and text helpers that go with it. */

#include <openssl/mem.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/err.h>

#include "internal.h"

/* Allocates blocks with their size stored in the 8 bytes before the address handed out, so that
   free and realloc can step back and learn how much to wipe or copy. A pointer from plain malloc
   therefore must not reach them. Three hooks, installed together, can replace this scheme, and
   their blocks carry no prefix from here. The duplicating, hex and formatting helpers allocate
   through the same functions, except that formatting can be told to use the system allocator. The
   byte comparison, hash and character helpers keep no state. */
#define OPENSSL_MALLOC_PREFIX 8

/* The hooks are either all null or all set. A block must be released by the allocator that made
   it, so they have to be installed before the first allocation. */
static void *(*malloc_impl)(size_t, const char *, int) = NULL;
static void *(*realloc_impl)(void *, size_t, const char *, int) = NULL;
static void (*free_impl)(void *, const char *, int) = NULL;

int CRYPTO_set_mem_functions(void *(*m)(size_t, const char *, int),
                             void *(*r)(void *, size_t, const char *, int),
                             void (*f)(void *, const char *, int)) {
  if (m == NULL || r == NULL || f == NULL) {
    return 0;
  }
  /* Hooks can be installed once; a later call returns 0 and leaves them in place. */
  if (malloc_impl != NULL || realloc_impl != NULL || free_impl != NULL) {
    return 0;
  }
  malloc_impl = m;
  realloc_impl = r;
  free_impl = f;
  return 1;
}

void *OPENSSL_malloc(size_t size) {
  if (malloc_impl != NULL) {
    return malloc_impl(size, "", 0);
  }
  /* Unsigned addition wraps, so a sum below the size means overflow: SIZE_MAX - 3 plus 8 would
     become 4 and yield a tiny block. */
  if (size + OPENSSL_MALLOC_PREFIX < size) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  void *ptr = malloc(size + OPENSSL_MALLOC_PREFIX);
  if (ptr == NULL) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_MALLOC_FAILURE);
    return NULL;
  }
  /* A 64-bit copy fills the 8-byte prefix whatever the width of size_t. */
  uint64_t stored = size;
  memcpy(ptr, &stored, sizeof(stored));
  return ((uint8_t *)ptr) + OPENSSL_MALLOC_PREFIX;
}

void *OPENSSL_zalloc(size_t size) {
  void *ret = OPENSSL_malloc(size);
  if (ret != NULL) {
    OPENSSL_memset(ret, 0, size);
  }
  return ret;
}

void *OPENSSL_calloc(size_t num, size_t size) {
  /* Dividing the limit tests the product without computing it, and the zero test keeps the
     division defined. */
  if (size != 0 && num > SIZE_MAX / size) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return NULL;
  }
  return OPENSSL_zalloc(num * size);
}

void OPENSSL_free(void *orig_ptr) {
  if (orig_ptr == NULL) {
    return;
  }
  if (free_impl != NULL) {
    free_impl(orig_ptr, "", 0);
    return;
  }
  void *ptr = ((uint8_t *)orig_ptr) - OPENSSL_MALLOC_PREFIX;
  uint64_t size;
  memcpy(&size, ptr, sizeof(size));
  /* The wipe covers the prefix as well as the contents. A plain memset just before free could be
     dropped by the compiler as a dead store. */
  OPENSSL_cleanse(ptr, size + OPENSSL_MALLOC_PREFIX);
  free(ptr);
}

void OPENSSL_clear_free(void *ptr, size_t len) {
  (void)len;
  /* The default allocator takes the length to wipe from the block's prefix, so the caller's length
     is not needed. */
  OPENSSL_free(ptr);
}

/* Without hooks, a resize always allocates a new block, copies and frees the old one, so the old
   contents are wiped; the system realloc could move the block and leave them behind. On failure
   the original block remains valid and owned by the caller. */
void *OPENSSL_realloc(void *orig_ptr, size_t new_size) {
  if (orig_ptr == NULL) {
    return OPENSSL_malloc(new_size);
  }
  if (realloc_impl != NULL) {
    return realloc_impl(orig_ptr, new_size, "", 0);
  }
  void *ptr = ((uint8_t *)orig_ptr) - OPENSSL_MALLOC_PREFIX;
  uint64_t old_size;
  memcpy(&old_size, ptr, sizeof(old_size));

  void *ret = OPENSSL_malloc(new_size);
  if (ret == NULL) {
    return NULL;
  }
  /* Going from 16 to 40 bytes copies 16 and leaves the other 24 uninitialised; going from 40 to 16
     also copies 16. */
  size_t to_copy = new_size < old_size ? new_size : (size_t)old_size;
  OPENSSL_memcpy(ret, orig_ptr, to_copy);
  OPENSSL_free(orig_ptr);
  return ret;
}

void OPENSSL_cleanse(void *ptr, size_t len) {
  if (ptr == NULL || len == 0) {
    return;
  }
  memset(ptr, 0, len);
  /* The barrier keeps the compiler from removing the store as dead. */
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

/* The file and line arguments of these three wrappers are dropped, so their blocks can be mixed
   with those of the OPENSSL_ functions. */
void *CRYPTO_malloc(size_t size, const char *file, int line) {
  (void)file;
  (void)line;
  return OPENSSL_malloc(size);
}

void *CRYPTO_realloc(void *ptr, size_t new_size, const char *file, int line) {
  (void)file;
  (void)line;
  return OPENSSL_realloc(ptr, new_size);
}

void CRYPTO_free(void *ptr, const char *file, int line) {
  (void)file;
  (void)line;
  OPENSSL_free(ptr);
}

/* These share the ordinary allocator; there is no separate heap behind them, which is why the
   setup and status functions below report 0. */
void *OPENSSL_secure_malloc(size_t size) { return OPENSSL_malloc(size); }
void *OPENSSL_secure_zalloc(size_t size) { return OPENSSL_zalloc(size); }
void OPENSSL_secure_clear_free(void *ptr, size_t len) { OPENSSL_clear_free(ptr, len); }

int CRYPTO_secure_malloc_init(size_t size, size_t min_size) {
  (void)size;
  (void)min_size;
  return 0;
}
int CRYPTO_secure_malloc_initialized(void) { return 0; }
size_t CRYPTO_secure_used(void) { return 0; }
int CRYPTO_mem_ctrl(int mode) {
  (void)mode;
  return 0;
}

/* Constant-time comparison: the time depends only on |len|. */
int CRYPTO_memcmp(const void *in_a, const void *in_b, size_t len) {
  const uint8_t *a = in_a;
  const uint8_t *b = in_b;
  uint64_t x64 = 0;
  size_t i = 0;
  /* Differences are gathered with OR and no step exits early. A length of 39 takes one 32-byte
     step, one 4-byte step and three single bytes. The memcpy loads allow unaligned input. */
  for (; i + 32 <= len; i += 32) {
    uint64_t a0, a1, a2, a3, b0, b1, b2, b3;
    memcpy(&a0, a + i, 8);
    memcpy(&a1, a + i + 8, 8);
    memcpy(&a2, a + i + 16, 8);
    memcpy(&a3, a + i + 24, 8);
    memcpy(&b0, b + i, 8);
    memcpy(&b1, b + i + 8, 8);
    memcpy(&b2, b + i + 16, 8);
    memcpy(&b3, b + i + 24, 8);
    x64 |= (a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2) | (a3 ^ b3);
  }
  /* Both halves are folded together, since a plain cast would lose differences in the upper 32
     bits. */
  uint32_t x32 = (uint32_t)x64 | (uint32_t)(x64 >> 32);
  for (; i + 4 <= len; i += 4) {
    uint32_t a0, b0;
    memcpy(&a0, a + i, 4);
    memcpy(&b0, b + i, 4);
    x32 |= a0 ^ b0;
  }
  uint8_t x = (uint8_t)(x32 | (x32 >> 8) | (x32 >> 16) | (x32 >> 24));
  for (; i < len; i++) {
    x |= a[i] ^ b[i];
  }
  /* Zero means equal. Any other value only says that the inputs differ and gives no order, unlike
     memcmp. */
  return x;
}

uint32_t OPENSSL_hash32(const void *ptr, size_t len) {
  /* 32-bit FNV-1a. */
  static const uint32_t kPrime = 16777619u;
  static const uint32_t kOffsetBasis = 2166136261u;
  const uint8_t *in = ptr;
  uint32_t h = kOffsetBasis;
  size_t i = 0;
  /* Four bytes are taken per pass but still mixed one at a time, so the result equals that of a
     simple byte loop. */
  for (; i + 4 <= len; i += 4) {
    h ^= in[i];
    h *= kPrime;
    h ^= in[i + 1];
    h *= kPrime;
    h ^= in[i + 2];
    h *= kPrime;
    h ^= in[i + 3];
    h *= kPrime;
  }
  for (; i < len; i++) {
    h ^= in[i];
    h *= kPrime;
  }
  return h;
}

uint32_t OPENSSL_strhash(const char *s) { return OPENSSL_hash32(s, strlen(s)); }

/* Reads at most the given number of bytes, so the text needs no terminator within that range. */
size_t OPENSSL_strnlen(const char *s, size_t len) {
  for (size_t i = 0; i < len; i++) {
    if (s[i] == 0) {
      return i;
    }
  }
  return len;
}

char *OPENSSL_strdup(const char *s) {
  if (s == NULL) {
    return NULL;
  }
  size_t len = strlen(s) + 1;
  char *ret = OPENSSL_malloc(len);
  if (ret == NULL) {
    return NULL;
  }
  OPENSSL_memcpy(ret, s, len);
  return ret;
}

int OPENSSL_isalpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int OPENSSL_isdigit(int c) { return c >= '0' && c <= '9'; }
int OPENSSL_isxdigit(int c) {
  return OPENSSL_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Returns 1 and stores the digit's value, or returns 0 and leaves the output untouched. For 'c'
   the value is 99 - 97 + 10 = 12. */
int OPENSSL_fromxdigit(uint8_t *out, int c) {
  if (OPENSSL_isdigit(c)) {
    *out = (uint8_t)(c - '0');
    return 1;
  }
  if ('a' <= c && c <= 'f') {
    *out = (uint8_t)(c - 'a' + 10);
    return 1;
  }
  if ('A' <= c && c <= 'F') {
    *out = (uint8_t)(c - 'A' + 10);
    return 1;
  }
  return 0;
}

int OPENSSL_isalnum(int c) { return OPENSSL_isalpha(c) || OPENSSL_isdigit(c); }

int OPENSSL_tolower(int c) {
  if (c >= 'A' && c <= 'Z') {
    return c + ('a' - 'A');
  }
  return c;
}

int OPENSSL_isspace(int c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
                                    c == '\r' || c == ' '; }

int OPENSSL_strcasecmp(const char *a, const char *b) {
  for (size_t i = 0;; i++) {
    /* The cast keeps bytes above 127 positive, so they sort after ASCII. Only A to Z are folded,
       whatever the locale. */
    const int aa = OPENSSL_tolower((unsigned char)a[i]);
    const int bb = OPENSSL_tolower((unsigned char)b[i]);
    if (aa < bb) {
      return -1;
    } else if (aa > bb) {
      /* Both characters are equal at this point, so one zero means that both strings have ended. */
      return 1;
    } else if (aa == 0) {
      return 0;
    }
  }
}

int OPENSSL_strncasecmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const int aa = OPENSSL_tolower((unsigned char)a[i]);
    const int bb = OPENSSL_tolower((unsigned char)b[i]);
    if (aa < bb) {
      return -1;
    } else if (aa > bb) {
      return 1;
    } else if (aa == 0) {
      return 0;
    }
  }
  return 0;
}

int BIO_snprintf(char *buf, size_t n, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ret = BIO_vsnprintf(buf, n, format, args);
  va_end(args);
  return ret;
}

int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args) {
  return vsnprintf(buf, n, format, args);
}

/* Formats into a 64-byte guess first and repeats the work only if the text did not fit. On success
   the caller owns the string and must free it with the allocator chosen here; on failure the
   pointer is set to null and -1 is returned. */
int OPENSSL_vasprintf_internal(char **str, const char *format, va_list args,
                               int system_malloc) {
  void *(*allocate)(size_t) = system_malloc ? malloc : OPENSSL_malloc;
  void (*deallocate)(void *) = system_malloc ? free : OPENSSL_free;
  void *(*reallocate)(void *, size_t) = system_malloc ? realloc : OPENSSL_realloc;
  char *candidate = NULL;
  size_t candidate_len = 64;

  if ((candidate = allocate(candidate_len)) == NULL) {
    goto err;
  }
  /* Formatting consumes an argument list, so the first pass uses a copy and the original is kept
     for a possible second pass. */
  va_list args_copy;
  va_copy(args_copy, args);
  int ret = vsnprintf(candidate, candidate_len, format, args_copy);
  va_end(args_copy);
  if (ret < 0) {
    goto err;
  }
  /* The returned length excludes the terminator: 63 characters fit in the first buffer, while 64
     need a second pass with 65 bytes. */
  if ((size_t)ret >= candidate_len) {
    char *tmp;
    candidate_len = (size_t)ret + 1;
    /* The result goes into a temporary so that a failed reallocation still leaves the old buffer
       to be freed at the error label. */
    if ((tmp = reallocate(candidate, candidate_len)) == NULL) {
      goto err;
    }
    candidate = tmp;
    ret = vsnprintf(candidate, candidate_len, format, args);
  }
  if (ret < 0 || (size_t)ret >= candidate_len) {
    goto err;
  }
  *str = candidate;
  return ret;

err:
  deallocate(candidate);
  *str = NULL;
  errno = ENOMEM;
  return -1;
}

int OPENSSL_vasprintf(char **str, const char *format, va_list args) {
  return OPENSSL_vasprintf_internal(str, format, args, /*system_malloc=*/0);
}

int OPENSSL_asprintf(char **str, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ret = OPENSSL_vasprintf(str, format, args);
  va_end(args);
  return ret;
}

char *OPENSSL_strndup(const char *str, size_t size) {
  /* The text may lack a terminator within the given size; the copy gets one below. */
  size = OPENSSL_strnlen(str, size);
  size_t alloc_size = size + 1;
  if (alloc_size < size) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return NULL;
  }
  char *ret = OPENSSL_malloc(alloc_size);
  if (ret == NULL) {
    return NULL;
  }
  OPENSSL_memcpy(ret, str, size);
  ret[size] = '\0';
  return ret;
}

/* Returns the full source length, so a result not below the buffer size means truncation. Copying
   "hello" into 3 bytes stores "he" and a zero and returns 2 + 3 = 5. */
size_t OPENSSL_strlcpy(char *dst, const char *src, size_t dst_size) {
  size_t l = 0;
  for (; dst_size > 1 && *src; dst_size--) {
    *dst++ = *src++;
    l++;
  }
  if (dst_size) {
    *dst = 0;
  }
  return l + strlen(src);
}

/* Appending "cdef" to "ab" in 5 bytes leaves room for "cd" and the zero, and returns 2 + 4 = 6. If
   no terminator lies within the buffer, nothing is written. */
size_t OPENSSL_strlcat(char *dst, const char *src, size_t dst_size) {
  size_t l = 0;
  for (; dst_size > 0 && *dst; dst_size--, dst++) {
    l++;
  }
  return l + OPENSSL_strlcpy(dst, src, dst_size);
}

/* A zero size gives null just as a failed allocation does, so callers that allow empty data must
   check the size themselves. */
void *OPENSSL_memdup(const void *data, size_t size) {
  if (size == 0) {
    return NULL;
  }
  void *ret = OPENSSL_malloc(size);
  if (ret == NULL) {
    return NULL;
  }
  OPENSSL_memcpy(ret, data, size);
  return ret;
}

uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *len) {
  if (str == NULL || len == NULL) {
    return NULL;
  }
  /* The cap is odd, so text of 32767 characters or more fails the even-length test below instead
     of being cut short. */
  const size_t slen = OPENSSL_strnlen(str, 32767);
  if ((slen % 2) != 0) {
    return NULL;
  }
  const size_t buflen = slen / 2;
  uint8_t *buf = OPENSSL_zalloc(buflen);
  if (buf == NULL) {
    return NULL;
  }
  for (size_t i = 0; i < buflen; i++) {
    uint8_t hi, lo;
    if (!OPENSSL_fromxdigit(&hi, str[2 * i]) || !OPENSSL_fromxdigit(&lo, str[2 * i + 1])) {
      OPENSSL_free(buf);
      return NULL;
    }
    /* The first digit of a pair is the high half: "4f" gives 4 * 16 + 15 = 79. The length is
       stored only once all pairs have been decoded. */
    buf[i] = (uint8_t)((hi << 4) | lo);
  }
  *len = buflen;
  return buf;
}
