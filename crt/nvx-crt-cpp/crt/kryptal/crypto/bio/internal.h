#ifndef KRYPTAL_CRYPTO_BIO_INTERNAL_H
#define KRYPTAL_CRYPTO_BIO_INTERNAL_H

#include <openssl/bio.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* The method-private integer: the memory method's end-of-data return value. */
int bio_get_num(const BIO *bio);
void bio_set_num(BIO *bio, int num);

#if defined(__cplusplus)
}
#endif

#endif
