/*
 * Declares the error reporting used across the library. A failing function pushes a packed code
 * with its source position onto the calling thread's queue, and outer functions may push more, so
 * the oldest entry is usually the root cause. Callers then read, print or clear the queue; stale
 * entries would otherwise be mistaken for the result of a later call. Marks and saved states let
 * code try something and discard the errors it caused.
 */
#ifndef KRYPTAL_HEADER_ERR_H
#define KRYPTAL_HEADER_ERR_H

#include <stdio.h>

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* Packed error codes: library in bits 24-31, reason in bits 0-11. */
#define ERR_PACK(lib, reason) \
  (((((uint32_t)(lib)) & 0xff) << 24) | ((((uint32_t)(reason)) & 0xfff)))
/* ERR_PACK(10, 101) is 0x0A000065; shifting right by 24 gives back library 10, and masking with
   0xfff gives reason 0x65 = 101. */
#define ERR_GET_LIB(packed_error) ((int)(((packed_error) >> 24) & 0xff))
#define ERR_GET_REASON(packed_error) ((int)((packed_error) & 0xfff))
#define ERR_GET_FUNC(packed_error) 0

enum {
  /* Counting starts at 1, so a packed code with a listed library is nonzero and 0 can mean "no
     error". The values follow from position, for example 6 for EVP, 10 for DSA and 15 for EC:
     inserting an entry would renumber those after it. */
  ERR_LIB_NONE = 1,
  ERR_LIB_SYS,
  ERR_LIB_BN,
  ERR_LIB_RSA,
  ERR_LIB_DH,
  ERR_LIB_EVP,
  ERR_LIB_BUF,
  ERR_LIB_OBJ,
  ERR_LIB_PEM,
  ERR_LIB_DSA,
  ERR_LIB_X509,
  ERR_LIB_ASN1,
  ERR_LIB_CONF,
  ERR_LIB_CRYPTO,
  ERR_LIB_EC,
  ERR_LIB_SSL,
  ERR_LIB_BIO,
  ERR_LIB_PKCS7,
  ERR_LIB_PKCS8,
  ERR_LIB_X509V3,
  ERR_LIB_RAND,
  ERR_LIB_ENGINE,
  ERR_LIB_OCSP,
  ERR_LIB_UI,
  ERR_LIB_COMP,
  ERR_LIB_ECDSA,
  ERR_LIB_ECDH,
  ERR_LIB_HMAC,
  ERR_LIB_DIGEST,
  ERR_LIB_CIPHER,
  ERR_LIB_HKDF,
  ERR_LIB_TRUST_TOKEN,
  ERR_LIB_USER,
  /* One past the last library: 34. */
  ERR_NUM_LIBS
};

/* Reasons shared by every library. */
#define ERR_R_FATAL 64
/* Bit 64 puts the shared reasons at 65 to 69, above the library numbers 1 to 33 and below the
   library-specific reasons, which start at 100 in these headers. */
#define ERR_R_MALLOC_FAILURE (1 | ERR_R_FATAL)
#define ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED (2 | ERR_R_FATAL)
#define ERR_R_PASSED_NULL_PARAMETER (3 | ERR_R_FATAL)
#define ERR_R_INTERNAL_ERROR (4 | ERR_R_FATAL)
#define ERR_R_OVERFLOW (5 | ERR_R_FATAL)

/* Reasons 1-33 name the library a failure came from. */
#define ERR_R_SYS_LIB ERR_LIB_SYS
#define ERR_R_BN_LIB ERR_LIB_BN
#define ERR_R_BUF_LIB ERR_LIB_BUF
#define ERR_R_EVP_LIB ERR_LIB_EVP
#define ERR_R_DIGEST_LIB ERR_LIB_DIGEST
#define ERR_R_HMAC_LIB ERR_LIB_HMAC
#define ERR_R_CIPHER_LIB ERR_LIB_CIPHER

#define ERR_TXT_STRING 1
/* Marks text that was heap-allocated, so that the queue releases it together with its entry. */
#define ERR_TXT_MALLOCED 2
#define ERR_FLAG_STRING ERR_TXT_STRING
#define ERR_FLAG_MALLOCED ERR_TXT_MALLOCED
#define ERR_FLAG_MARK 1

#define ERR_ERROR_STRING_BUF_LEN 120
/* Queue size per thread; once it is full, new errors displace the oldest. */
#define ERR_NUM_ERRORS 16

/* Pushing. */
OPENSSL_EXPORT void ERR_put_error(int library, int unused_func, int reason, const char *file,
                                  unsigned line);
/* Attaches text to the most recent error, so it must follow the push it describes. |count| is the
   number of string arguments after it. */
OPENSSL_EXPORT void ERR_add_error_data(unsigned count, ...);
OPENSSL_EXPORT void ERR_add_error_dataf(const char *format, ...)
    OPENSSL_PRINTF_FORMAT_FUNC(1, 2);
/* With ERR_FLAG_MALLOCED in |flags|, ownership of |data| passes to the queue. */
OPENSSL_EXPORT void ERR_set_error_data(char *data, int flags);

/* Pastes the library name, so OPENSSL_PUT_ERROR(DSA, DSA_R_BAD_Q_VALUE) passes library 10 and
   reason 100. A macro is needed for the caller's file and line to be recorded. */
#define OPENSSL_PUT_ERROR(library, reason) \
  ERR_put_error(ERR_LIB_##library, 0, reason, __FILE__, __LINE__)
#define OPENSSL_PUT_SYSTEM_ERROR() ERR_put_error(ERR_LIB_SYS, 0, 0, __FILE__, __LINE__)

/* Reading. */
OPENSSL_EXPORT uint32_t ERR_get_error(void);
/* The get functions remove the oldest entry, the peek functions leave it in place, and the
   peek_last functions look at the newest. An empty queue yields 0. */
OPENSSL_EXPORT uint32_t ERR_get_error_line(const char **file, int *line);
OPENSSL_EXPORT uint32_t ERR_get_error_line_data(const char **file, int *line, const char **data,
                                                int *flags);
OPENSSL_EXPORT uint32_t ERR_peek_error(void);
OPENSSL_EXPORT uint32_t ERR_peek_error_line(const char **file, int *line);
OPENSSL_EXPORT uint32_t ERR_peek_error_line_data(const char **file, int *line,
                                                 const char **data, int *flags);
OPENSSL_EXPORT uint32_t ERR_peek_last_error(void);
OPENSSL_EXPORT uint32_t ERR_peek_last_error_line(const char **file, int *line);
OPENSSL_EXPORT uint32_t ERR_peek_last_error_line_data(const char **file, int *line,
                                                      const char **data, int *flags);

/* Clearing, marks, suppression. */
OPENSSL_EXPORT void ERR_clear_error(void);
OPENSSL_EXPORT void ERR_remove_thread_state(const CRYPTO_THREADID *tid);
OPENSSL_EXPORT void ERR_remove_state(unsigned long pid);
OPENSSL_EXPORT void ERR_clear_system_error(void);
OPENSSL_EXPORT int ERR_set_mark(void);
/* Drops the errors pushed since the latest ERR_set_mark and keeps the older ones. */
OPENSSL_EXPORT int ERR_pop_to_mark(void);
OPENSSL_EXPORT int ERR_suppress_errors_begin(void);
/* Pairs with ERR_suppress_errors_begin; leaving a path without it would keep later errors
   suppressed. */
OPENSSL_EXPORT void ERR_suppress_errors_end(void);

typedef struct err_save_state_st ERR_SAVE_STATE;
OPENSSL_EXPORT ERR_SAVE_STATE *ERR_save_state(void);
/* Puts the saved entries back in place of the current queue; the state still has to be freed by
   its owner. */
OPENSSL_EXPORT void ERR_restore_state(const ERR_SAVE_STATE *state);
OPENSSL_EXPORT void ERR_SAVE_STATE_free(ERR_SAVE_STATE *state);

OPENSSL_EXPORT int ERR_get_next_error_library(void);

OPENSSL_EXPORT void ERR_load_CRYPTO_strings(void);
OPENSSL_EXPORT void ERR_load_crypto_strings(void);
OPENSSL_EXPORT void ERR_load_BIO_strings(void);
OPENSSL_EXPORT void ERR_load_ERR_strings(void);
OPENSSL_EXPORT void ERR_load_RAND_strings(void);
OPENSSL_EXPORT void ERR_free_strings(void);

/* Texts. */
OPENSSL_EXPORT const char *ERR_lib_error_string(uint32_t packed_error);
OPENSSL_EXPORT const char *ERR_func_error_string(uint32_t packed_error);
OPENSSL_EXPORT const char *ERR_reason_error_string(uint32_t packed_error);
/* Has no length argument, so a supplied |buf| must hold ERR_ERROR_STRING_BUF_LEN bytes. Prefer
   ERR_error_string_n, which is bounded by |len|. */
OPENSSL_EXPORT char *ERR_error_string(uint32_t packed_error, char *buf);
OPENSSL_EXPORT char *ERR_error_string_n(uint32_t packed_error, char *buf, size_t len);

/* Printing. */
typedef int (*ERR_print_errors_callback_t)(const char *str, size_t len, void *ctx);
/* Passes one formatted line per error to |callback| and empties the queue as it goes; a return of
   0 or less from the callback stops it. */
OPENSSL_EXPORT void ERR_print_errors_cb(ERR_print_errors_callback_t callback, void *ctx);
OPENSSL_EXPORT void ERR_print_errors_fp(FILE *file);
OPENSSL_EXPORT void ERR_print_errors(BIO *bio);

#if defined(__cplusplus)
}
#endif

#endif
