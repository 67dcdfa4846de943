/* The key envelope's ASN.1 method record of KEM keys. */

#include "internal.h"

const EVP_PKEY_ASN1_METHOD kem_asn1_meth = {
    .pkey_id = 970,
    /* 2.16.840.1.101.3.4.4, the ML-KEM arc */
    .oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x04},
    .oid_len = 8,
    .pem_str = "KEM",
    .info = "KRYPTAL KEM method",
};
