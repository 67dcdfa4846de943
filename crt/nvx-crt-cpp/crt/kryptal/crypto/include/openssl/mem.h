/*
 * Declares the allocator that the rest of the library shares, together with the byte, string and
 * formatting helpers built around it. Blocks from the OPENSSL_ allocators go back through the
 * OPENSSL_ free functions, and the secure ones form a pair of their own. The character helpers
 * take and return plain ints in the manner of ctype.
 */
#ifndef KRYPTAL_HEADER_MEM_H
#define KRYPTAL_HEADER_MEM_H

#include <stdarg.h>

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Every block carries its size in front of it so that freeing can wipe it. */
OPENSSL_EXPORT void *OPENSSL_malloc(size_t size);
OPENSSL_EXPORT void *OPENSSL_zalloc(size_t size);
OPENSSL_EXPORT void *OPENSSL_calloc(size_t num, size_t size);
OPENSSL_EXPORT void *OPENSSL_realloc(void *ptr, size_t new_size);
/* The pointer must come from this allocator: the size is read from in front of the block, and a
   block from plain malloc has no such prefix. */
OPENSSL_EXPORT void OPENSSL_free(void *ptr);
OPENSSL_EXPORT void OPENSSL_clear_free(void *ptr, size_t len);
OPENSSL_EXPORT void OPENSSL_cleanse(void *ptr, size_t len);

OPENSSL_EXPORT void *CRYPTO_malloc(size_t size, const char *file, int line);
OPENSSL_EXPORT void *CRYPTO_realloc(void *ptr, size_t new_size, const char *file, int line);
OPENSSL_EXPORT void CRYPTO_free(void *ptr, const char *file, int line);

OPENSSL_EXPORT void *OPENSSL_secure_malloc(size_t size);
OPENSSL_EXPORT void *OPENSSL_secure_zalloc(size_t size);
OPENSSL_EXPORT void OPENSSL_secure_clear_free(void *ptr, size_t len);
OPENSSL_EXPORT int CRYPTO_secure_malloc_init(size_t size, size_t min_size);
OPENSSL_EXPORT int CRYPTO_secure_malloc_initialized(void);
OPENSSL_EXPORT size_t CRYPTO_secure_used(void);
OPENSSL_EXPORT int CRYPTO_mem_ctrl(int mode);

/* The hooks belong together, since a block made by one is resized or released by the others;
   changing them while blocks are live would hand a block to the wrong allocator. */
OPENSSL_EXPORT int CRYPTO_set_mem_functions(
    void *(*m)(size_t, const char *, int),
    void *(*r)(void *, size_t, const char *, int),
    void (*f)(void *, const char *, int));

/* Returns 0 for equal buffers and nonzero otherwise, without the ordering that memcmp gives,
   because its running time must not reveal where the first difference lies. */
OPENSSL_EXPORT int CRYPTO_memcmp(const void *a, const void *b, size_t len);
OPENSSL_EXPORT uint32_t OPENSSL_hash32(const void *ptr, size_t len);
OPENSSL_EXPORT uint32_t OPENSSL_strhash(const char *s);
OPENSSL_EXPORT char *OPENSSL_strdup(const char *s);
OPENSSL_EXPORT size_t OPENSSL_strnlen(const char *s, size_t len);
OPENSSL_EXPORT char *OPENSSL_strndup(const char *str, size_t size);
OPENSSL_EXPORT void *OPENSSL_memdup(const void *data, size_t size);
/* Returns the length of the source, not the count copied, so a result >= dst_size means
   truncation: "abcdef" into 4 bytes stores "abc" and returns 6. */
OPENSSL_EXPORT size_t OPENSSL_strlcpy(char *dst, const char *src, size_t dst_size);
OPENSSL_EXPORT size_t OPENSSL_strlcat(char *dst, const char *src, size_t dst_size);

OPENSSL_EXPORT int OPENSSL_isalpha(int c);
OPENSSL_EXPORT int OPENSSL_isdigit(int c);
OPENSSL_EXPORT int OPENSSL_isxdigit(int c);
OPENSSL_EXPORT int OPENSSL_fromxdigit(uint8_t *out, int c);
OPENSSL_EXPORT int OPENSSL_isalnum(int c);
OPENSSL_EXPORT int OPENSSL_tolower(int c);
OPENSSL_EXPORT int OPENSSL_isspace(int c);
OPENSSL_EXPORT int OPENSSL_strcasecmp(const char *a, const char *b);
OPENSSL_EXPORT int OPENSSL_strncasecmp(const char *a, const char *b, size_t n);
OPENSSL_EXPORT uint8_t *OPENSSL_hexstr2buf(const char *str, size_t *len);

OPENSSL_EXPORT int BIO_snprintf(char *buf, size_t n, const char *format, ...)
    OPENSSL_PRINTF_FORMAT_FUNC(3, 4);
/* The 0 tells the compiler to check the format string alone, as the arguments in a va_list cannot
   be checked. */
OPENSSL_EXPORT int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
    OPENSSL_PRINTF_FORMAT_FUNC(3, 0);
OPENSSL_EXPORT int OPENSSL_vasprintf(char **str, const char *format, va_list args)
    OPENSSL_PRINTF_FORMAT_FUNC(2, 0);
OPENSSL_EXPORT int OPENSSL_asprintf(char **str, const char *format, ...)
    OPENSSL_PRINTF_FORMAT_FUNC(2, 3);
OPENSSL_EXPORT int OPENSSL_vasprintf_internal(char **str, const char *format, va_list args,
                                              int system_malloc)
    OPENSSL_PRINTF_FORMAT_FUNC(2, 0);

#if defined(__cplusplus)
}
#endif

#endif
