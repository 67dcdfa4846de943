/*
 * Declares the sorted table and text pool used to look up reason texts.
 */
#ifndef KRYPTAL_CRYPTO_ERR_INTERNAL_H
#define KRYPTAL_CRYPTO_ERR_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

extern const uint32_t kOpenSSLReasonValues[];
extern const size_t kOpenSSLReasonValuesLen;
extern const char kOpenSSLReasonStringData[];

#endif
