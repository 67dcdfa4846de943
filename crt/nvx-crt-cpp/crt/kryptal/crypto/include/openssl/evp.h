#ifndef KRYPTAL_HEADER_EVP_H
#define KRYPTAL_HEADER_EVP_H

#include <openssl/base.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>

#endif
