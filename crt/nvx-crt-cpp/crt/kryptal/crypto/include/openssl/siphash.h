#ifndef KRYPTAL_HEADER_SIPHASH_H
#define KRYPTAL_HEADER_SIPHASH_H

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

/* SipHash-2-4 of |input| under the key words k0 = key[0], k1 = key[1]. */
OPENSSL_EXPORT uint64_t SIPHASH_24(const uint64_t key[2], const uint8_t *input,
                                   size_t input_len);

#if defined(__cplusplus)
}
#endif

#endif
