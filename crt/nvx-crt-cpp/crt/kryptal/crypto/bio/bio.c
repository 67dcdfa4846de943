/* The stream object and its generic operations. */

#include <openssl/bio.h>

#include <limits.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/thread.h>

#include "../internal.h"

struct bio_st {
  const BIO_METHOD *method;
  int init;
  int shutdown;
  int flags;
  int retry_reason;
  int num;
  CRYPTO_refcount_t references;
  void *data;
  BIO *next;
  uint64_t number_read;
  uint64_t number_written;
};

BIO *BIO_new(const BIO_METHOD *method) {
  BIO *bio = OPENSSL_zalloc(sizeof(BIO));
  if (bio == NULL) {
    return NULL;
  }
  bio->method = method;
  bio->shutdown = 1;
  bio->references = 1;
  if (method->create != NULL && !method->create(bio)) {
    OPENSSL_free(bio);
    return NULL;
  }
  return bio;
}

int BIO_free(BIO *bio) {
  while (bio != NULL) {
    if (!CRYPTO_refcount_dec_and_test_zero(&bio->references)) {
      return 0;
    }
    BIO *next = bio->next;
    bio->next = NULL;
    if (bio->method != NULL && bio->method->destroy != NULL) {
      bio->method->destroy(bio);
    }
    OPENSSL_free(bio);
    bio = next;
  }
  return 1;
}

int BIO_up_ref(BIO *bio) {
  CRYPTO_refcount_inc(&bio->references);
  return 1;
}

/* Whether a read or write of |len| bytes reaches the method; when not, *out_ret holds what the
 * call returns. */
static int bio_may_transfer(BIO *bio, int len, int *out_ret) {
  if (len <= 0) {
    *out_ret = 0;
    return 0;
  }
  if (!bio->init) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNINITIALIZED);
    *out_ret = -2;
    return 0;
  }
  return 1;
}

static int bio_count(int ret, uint64_t *counter) {
  if (ret > 0) {
    *counter += (uint64_t)ret;
  }
  return ret;
}

int BIO_read(BIO *bio, void *buf, int len) {
  if (bio == NULL || bio->method == NULL || bio->method->bread == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  int ret;
  if (!bio_may_transfer(bio, len, &ret)) {
    return ret;
  }
  return bio_count(bio->method->bread(bio, buf, len), &bio->number_read);
}

int BIO_write(BIO *bio, const void *data, int len) {
  if (bio == NULL || bio->method == NULL || bio->method->bwrite == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  int ret;
  if (!bio_may_transfer(bio, len, &ret)) {
    return ret;
  }
  return bio_count(bio->method->bwrite(bio, data, len), &bio->number_written);
}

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

int BIO_puts(BIO *bio, const char *text) {
  if (bio == NULL || bio->method == NULL ||
      (bio->method->bputs == NULL && bio->method->bwrite == NULL)) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  if (!bio->init) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNINITIALIZED);
    return -2;
  }
  int ret;
  if (bio->method->bputs != NULL) {
    ret = bio->method->bputs(bio, text);
  } else {
    const size_t len = strlen(text);
    if (len > INT_MAX) {
      OPENSSL_PUT_ERROR(BIO, ERR_R_OVERFLOW);
      return -1;
    }
    ret = bio->method->bwrite(bio, text, (int)len);
  }
  return bio_count(ret, &bio->number_written);
}

long BIO_ctrl(BIO *bio, int cmd, long larg, void *parg) {
  if (bio == NULL) {
    return 0;
  }
  if (bio->method == NULL || bio->method->ctrl == NULL) {
    OPENSSL_PUT_ERROR(BIO, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  return bio->method->ctrl(bio, cmd, larg, parg);
}

int BIO_flush(BIO *bio) { return (int)BIO_ctrl(bio, BIO_CTRL_FLUSH, 0, NULL); }

uint64_t BIO_number_written(const BIO *bio) { return bio->number_written; }

/* Field access for the methods, which live in other files. */
void *bio_get_data(BIO *bio) { return bio->data; }
void bio_set_data(BIO *bio, void *data) { bio->data = data; }
void bio_set_init(BIO *bio, int init) { bio->init = init; }
int bio_get_init(const BIO *bio) { return bio->init; }
int bio_get_shutdown(const BIO *bio) { return bio->shutdown; }
void bio_set_shutdown(BIO *bio, int shutdown) { bio->shutdown = shutdown; }
