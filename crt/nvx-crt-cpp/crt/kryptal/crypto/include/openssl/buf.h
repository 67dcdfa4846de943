/*
 * Declares a growable byte buffer and bounded string helpers. A buffer is created, grown or
 * appended to, then freed; growth can move its storage, so saved data pointers go stale.
 */
#ifndef KRYPTAL_HEADER_BUFFER_H
#define KRYPTAL_HEADER_BUFFER_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* A growable byte buffer: |length| bytes in use out of |max| allocated. */
struct buf_mem_st {
  size_t length;
  char *data;
  size_t max;
};

OPENSSL_EXPORT BUF_MEM *BUF_MEM_new(void);
OPENSSL_EXPORT void BUF_MEM_free(BUF_MEM *buf);
OPENSSL_EXPORT int BUF_MEM_reserve(BUF_MEM *buf, size_t cap);
/* Sets length to len, zeroing new bytes; unlike BUF_MEM_reserve, which changes capacity alone. */
OPENSSL_EXPORT size_t BUF_MEM_grow(BUF_MEM *buf, size_t len);
OPENSSL_EXPORT size_t BUF_MEM_grow_clean(BUF_MEM *buf, size_t len);
OPENSSL_EXPORT int BUF_MEM_append(BUF_MEM *buf, const void *in, size_t len);

OPENSSL_EXPORT char *BUF_strdup(const char *str);
OPENSSL_EXPORT size_t BUF_strnlen(const char *str, size_t max_len);
OPENSSL_EXPORT char *BUF_strndup(const char *str, size_t size);
OPENSSL_EXPORT void *BUF_memdup(const void *data, size_t size);
/* Returns strlen(src), so a result of at least dst_size means truncation. */
OPENSSL_EXPORT size_t BUF_strlcpy(char *dst, const char *src, size_t dst_size);
OPENSSL_EXPORT size_t BUF_strlcat(char *dst, const char *src, size_t dst_size);

#if defined(__cplusplus)
}
#endif

#endif
