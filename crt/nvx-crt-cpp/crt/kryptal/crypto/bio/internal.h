#ifndef KRYPTAL_CRYPTO_BIO_INTERNAL_H
#define KRYPTAL_CRYPTO_BIO_INTERNAL_H

#include <openssl/bio.h>

#if defined(__cplusplus)
extern "C" {
#endif

void *bio_get_data(BIO *bio);
void bio_set_data(BIO *bio, void *data);
void bio_set_init(BIO *bio, int init);
int bio_get_init(const BIO *bio);
int bio_get_shutdown(const BIO *bio);
void bio_set_shutdown(BIO *bio, int shutdown);

#if defined(__cplusplus)
}
#endif

#endif
