#ifndef KRYPTAL_HEADER_BIO_H
#define KRYPTAL_HEADER_BIO_H

/* Byte streams bound to a method table; here the file method over a C stream. */

#include <stdio.h>

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

#define BIO_NOCLOSE 0
#define BIO_CLOSE 1

#define BIO_TYPE_DESCRIPTOR 0x0100
#define BIO_TYPE_SOURCE_SINK 0x0400
#define BIO_TYPE_FILE (2 | BIO_TYPE_SOURCE_SINK)

#define BIO_CTRL_RESET 1
#define BIO_CTRL_EOF 2
#define BIO_CTRL_GET_CLOSE 8
#define BIO_CTRL_SET_CLOSE 9
#define BIO_CTRL_FLUSH 11
#define BIO_C_SET_FILE_PTR 106
#define BIO_C_GET_FILE_PTR 107

#define BIO_R_NULL_PARAMETER 111
#define BIO_R_UNINITIALIZED 114
#define BIO_R_UNSUPPORTED_METHOD 115

struct bio_method_st {
  int type;
  const char *name;
  int (*bwrite)(BIO *bio, const char *data, int len);
  int (*bread)(BIO *bio, char *buf, int len);
  int (*bputs)(BIO *bio, const char *text);
  int (*bgets)(BIO *bio, char *buf, int size);
  long (*ctrl)(BIO *bio, int cmd, long larg, void *parg);
  int (*create)(BIO *bio);
  int (*destroy)(BIO *bio);
  long (*callback_ctrl)(BIO *bio, int cmd, void (*fp)(void));
};

OPENSSL_EXPORT const BIO_METHOD *BIO_s_file(void);
OPENSSL_EXPORT BIO *BIO_new(const BIO_METHOD *method);
OPENSSL_EXPORT BIO *BIO_new_fp(FILE *stream, int close_flag);
OPENSSL_EXPORT int BIO_free(BIO *bio);
OPENSSL_EXPORT int BIO_up_ref(BIO *bio);
OPENSSL_EXPORT int BIO_read(BIO *bio, void *data, int len);
OPENSSL_EXPORT int BIO_write(BIO *bio, const void *data, int len);
OPENSSL_EXPORT int BIO_write_all(BIO *bio, const void *data, size_t len);
OPENSSL_EXPORT int BIO_puts(BIO *bio, const char *buf);
OPENSSL_EXPORT long BIO_ctrl(BIO *bio, int cmd, long larg, void *parg);
OPENSSL_EXPORT int BIO_flush(BIO *bio);
OPENSSL_EXPORT long BIO_set_fp(BIO *bio, FILE *fp, int close_flag);
OPENSSL_EXPORT long BIO_get_fp(BIO *bio, FILE **out_fp);
OPENSSL_EXPORT uint64_t BIO_number_written(const BIO *bio);

#if defined(__cplusplus)
}
#endif

#endif
