/* Certificate chains with their private key, and what the library reads from a certificate. */
#ifndef VRIX_CERTIFICATE_H
#define VRIX_CERTIFICATE_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_array.h"
#include "vrix/vrix_blob.h"
#include "vrix/vrix_pkey.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the security policies judge a certificate by. */
struct vrix_cert_info {
    int signature_nid;
    int signature_digest_nid;
    int public_key_nid;
    int public_key_bits;
    bool self_signed;
};

struct vrix_cert {
    int pkey_type;
    struct vrix_pkey public_key;
    struct vrix_cert_info info;
    struct vrix_blob raw;
    struct vrix_cert *next;
};

struct vrix_cert_chain {
    /* Sum of 3 + DER length over the certificates: a TLS 1.2 certificate_list body. */
    uint32_t chain_size;
    struct vrix_cert *head;
};

struct vrix_cert_chain_and_key {
    struct vrix_cert_chain *cert_chain;
    struct vrix_pkey *private_key;
    struct vrix_blob ocsp_status;
    struct vrix_blob sct_list;
    struct vrix_array *san_names;
    struct vrix_array *cn_names;
    void *context;
};

#ifdef __cplusplus
}
#endif

#endif
