/*
 * Pairs the short name of each listed AES mode with its object number. The numbers have gaps, such
 * as 421 and 425, so one cannot be computed from another.
 */
#ifndef KRYPTAL_HEADER_NID_H
#define KRYPTAL_HEADER_NID_H

/* Object numbers of the ciphers. */

#define NID_undef 0
#define SN_aes_128_ecb "AES-128-ECB"
#define NID_aes_128_ecb 418
#define SN_aes_128_cbc "AES-128-CBC"
#define NID_aes_128_cbc 419
#define SN_aes_128_ofb128 "AES-128-OFB"
#define NID_aes_128_ofb128 420
#define SN_aes_192_ecb "AES-192-ECB"
#define NID_aes_192_ecb 422
#define SN_aes_192_cbc "AES-192-CBC"
#define NID_aes_192_cbc 423
#define SN_aes_192_ofb128 "AES-192-OFB"
#define NID_aes_192_ofb128 424
#define SN_aes_256_ecb "AES-256-ECB"
#define NID_aes_256_ecb 426
#define SN_aes_256_cbc "AES-256-CBC"
#define NID_aes_256_cbc 427
#define SN_aes_256_ofb128 "AES-256-OFB"
#define NID_aes_256_ofb128 428
#define SN_id_aes256_wrap "id-aes256-wrap"
#define NID_id_aes256_wrap 790
/* The GCM names follow another pattern than "AES-128-CBC": they start with "id-" and have no
   hyphen before the key size, so a name cannot be assembled from cipher, size and mode. */
#define SN_aes_128_gcm "id-aes128-GCM"
#define NID_aes_128_gcm 895
#define SN_aes_192_gcm "id-aes192-GCM"
#define NID_aes_192_gcm 898
#define SN_aes_256_gcm "id-aes256-GCM"
#define NID_aes_256_gcm 901
#define SN_aes_128_ctr "AES-128-CTR"
#define NID_aes_128_ctr 904
#define SN_aes_192_ctr "AES-192-CTR"
#define NID_aes_192_ctr 905
#define SN_aes_256_ctr "AES-256-CTR"
#define NID_aes_256_ctr 906

#endif
