#ifndef KRYPTAL_HEADER_DES_H
#define KRYPTAL_HEADER_DES_H

/* DES and triple DES (EDE): key schedules, single blocks, ECB and CBC. Kept for old TLS
 * cipher suites and old key formats. */

#include <openssl/base.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct DES_cblock_st {
  uint8_t bytes[8];
} DES_cblock;

/* The expanded schedule of one key: 16 round subkeys, round 1 first. The layout of the
 * subkey bits is private to the block functions. Holds key material. */
typedef struct DES_ks {
  uint32_t subkeys[16][2];
} DES_KEY;

#define DES_ENCRYPT 1
#define DES_DECRYPT 0

/* Builds the schedule without any check. */
OPENSSL_EXPORT void DES_set_key_unchecked(const DES_cblock *key, DES_KEY *schedule);
/* Builds the schedule in every case, then returns 0, -1 (a byte of even parity) or -2 (a
 * weak or semi-weak key; this wins over -1). */
OPENSSL_EXPORT int DES_set_key(const DES_cblock *key, DES_KEY *schedule);
OPENSSL_EXPORT int DES_key_sched(const DES_cblock *key, DES_KEY *schedule);
/* 1 when the key is one of the 16 weak or semi-weak keys, compared byte for byte. */
OPENSSL_EXPORT int DES_is_weak_key(const DES_cblock *key);
OPENSSL_EXPORT void DES_set_odd_parity(DES_cblock *key);

/* One block in word form (bytes 0-3 and 4-7 each read little-endian), in place. */
OPENSSL_EXPORT void DES_encrypt3(uint32_t data[2], const DES_KEY *ks1, const DES_KEY *ks2,
                                 const DES_KEY *ks3);
OPENSSL_EXPORT void DES_decrypt3(uint32_t data[2], const DES_KEY *ks1, const DES_KEY *ks2,
                                 const DES_KEY *ks3);

OPENSSL_EXPORT void DES_ecb_encrypt(const DES_cblock *in, DES_cblock *out,
                                    const DES_KEY *schedule, int enc);
OPENSSL_EXPORT void DES_ecb3_encrypt(const DES_cblock *in, DES_cblock *out, const DES_KEY *ks1,
                                     const DES_KEY *ks2, const DES_KEY *ks3, int enc);

/* CBC. A trailing partial block is zero-filled and written whole when encrypting (the output
 * needs |len| rounded up to 8 bytes), and read whole but written partially when decrypting.
 * |ivec| is left at the last cipher block. */
OPENSSL_EXPORT void DES_ncbc_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                     const DES_KEY *schedule, DES_cblock *ivec, int enc);
OPENSSL_EXPORT void DES_ede3_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                         const DES_KEY *ks1, const DES_KEY *ks2,
                                         const DES_KEY *ks3, DES_cblock *ivec, int enc);
OPENSSL_EXPORT void DES_ede2_cbc_encrypt(const uint8_t *in, uint8_t *out, size_t len,
                                         const DES_KEY *ks1, const DES_KEY *ks2,
                                         DES_cblock *ivec, int enc);

#if defined(__cplusplus)
}
#endif

#endif
