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
    /* The combined algorithm, for example sha256WithRSAEncryption; the digest field next to it
       then names SHA-256 alone, so a policy can judge the hash separately. */
    int signature_nid;
    int signature_digest_nid;
    int public_key_nid;
    /* Meaningful only together with the key type: 256 bits is a normal size for an elliptic-curve
       key but far too small for RSA. */
    int public_key_bits;
    bool self_signed;
};

/* A node in a singly linked chain. Its position matters, since TLS sends the end-entity
   certificate first and the issuers after it. */
struct vrix_cert {
    int pkey_type;
    struct vrix_pkey public_key;
    struct vrix_cert_info info;
    struct vrix_blob raw;
    struct vrix_cert *next;
};

/* Certificates of 1000 and 800 bytes give 1003 + 803 = 1806. The 3 is the length prefix of each
   entry, so code that adds or drops a certificate must adjust the sum as well. TLS 1.3 entries
   also carry an extensions block with a 2-byte length, so this sum alone is too small there. */
struct vrix_cert_chain {
    /* Sum of 3 + DER length over the certificates: a TLS 1.2 certificate_list body. */
    uint32_t chain_size;
    struct vrix_cert *head;
};

/* Groups what an endpoint presents with what it signs with. The private key must match the public
   key of the first certificate, or peers will reject the handshake signatures. */
struct vrix_cert_chain_and_key {
    struct vrix_cert_chain *cert_chain;
    struct vrix_pkey *private_key;
    struct vrix_blob ocsp_status;
    struct vrix_blob sct_list;
    /* Subject alternative names and common names are kept in separate arrays, so name matching can
       treat the two sources differently. */
    struct vrix_array *san_names;
    struct vrix_array *cn_names;
    /* An untyped pointer for the application. Its type is not recorded, so whoever reads it back
       must cast it to the type that was stored. */
    void *context;
};

struct vrix_connection;
struct vrix_stuffer;

struct vrix_cert_chain_and_key *vrix_cert_chain_and_key_new(void);
/* No lengths are passed, so both strings must be NUL-terminated. The variant with explicit lengths
   suits PEM data that has no terminator. */
int vrix_cert_chain_and_key_load_pem(struct vrix_cert_chain_and_key *chain_and_key, const char *chain_pem,
                                     const char *private_key_pem);
int vrix_cert_chain_and_key_load_pem_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                           uint32_t chain_pem_len, uint8_t *private_key_pem,
                                           uint32_t private_key_pem_len);
/* Takes no private key, for setups where signing happens elsewhere, such as through the
   asynchronous private-key operations. */
int vrix_cert_chain_and_key_load_public_pem_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                                  uint32_t chain_pem_len);
int vrix_cert_chain_and_key_set_cert_chain(struct vrix_cert_chain_and_key *chain_and_key, const char *chain_pem);
int vrix_cert_chain_and_key_set_cert_chain_bytes(struct vrix_cert_chain_and_key *chain_and_key, uint8_t *chain_pem,
                                                 uint32_t chain_pem_len);
int vrix_cert_chain_and_key_set_cert_chain_from_stuffer(struct vrix_cert_chain_and_key *chain_and_key,
                                                        struct vrix_stuffer *chain_in);
int vrix_create_cert_chain_from_stuffer(struct vrix_cert_chain *chain_out, struct vrix_stuffer *chain_in);
int vrix_cert_chain_and_key_set_private_key(struct vrix_cert_chain_and_key *chain_and_key,
                                            const char *private_key_pem);
int vrix_cert_chain_and_key_set_private_key_bytes(struct vrix_cert_chain_and_key *chain_and_key,
                                                  uint8_t *private_key_pem, uint32_t private_key_pem_len);
int vrix_cert_chain_and_key_set_private_key_from_stuffer(struct vrix_cert_chain_and_key *chain_and_key,
                                                         struct vrix_stuffer *key_in, struct vrix_stuffer *key_out);
int vrix_cert_chain_and_key_load(struct vrix_cert_chain_and_key *chain_and_key);
int vrix_cert_chain_and_key_set_ocsp_data(struct vrix_cert_chain_and_key *chain_and_key, const uint8_t *data,
                                          uint32_t length);
int vrix_cert_chain_and_key_set_sct_list(struct vrix_cert_chain_and_key *chain_and_key, const uint8_t *data,
                                         uint32_t length);
int vrix_cert_chain_and_key_set_ctx(struct vrix_cert_chain_and_key *chain_and_key, void *ctx);
void *vrix_cert_chain_and_key_get_ctx(struct vrix_cert_chain_and_key *chain_and_key);
struct vrix_pkey *vrix_cert_chain_and_key_get_private_key(struct vrix_cert_chain_and_key *chain_and_key);
int vrix_cert_chain_and_key_get_pkey_type(const struct vrix_cert_chain_and_key *chain_and_key);
int vrix_cert_set_cert_type(struct vrix_cert *cert, int pkey_type);
int vrix_cert_chain_and_key_free(struct vrix_cert_chain_and_key *chain_and_key);
/* Takes the address of the caller's pointer, unlike vrix_cert_chain_and_key_free, which receives
   the pointer itself. */
int vrix_cert_chain_and_key_ptr_free(struct vrix_cert_chain_and_key **chain_and_key);
int vrix_cert_chain_free(struct vrix_cert_chain *chain);

int vrix_cert_chain_get_length(const struct vrix_cert_chain_and_key *chain_and_key, uint32_t *cert_length);
int vrix_cert_chain_get_cert(const struct vrix_cert_chain_and_key *chain_and_key, struct vrix_cert **out_cert,
                             uint32_t cert_idx);
/* The caller supplies no buffer and receives a pointer to const bytes, which it must neither
   change nor free. */
int vrix_cert_get_der(const struct vrix_cert *cert, const uint8_t **out_cert_der, uint32_t *cert_length);
/* Query the length first, then allocate, then call vrix_cert_get_x509_extension_value with that
   buffer. The oid has no length argument, so its end must be recognisable from its contents. */
int vrix_cert_get_x509_extension_value_length(struct vrix_cert *cert, const uint8_t *oid, uint32_t *ext_value_len);
int vrix_cert_get_x509_extension_value(struct vrix_cert *cert, const uint8_t *oid, uint8_t *ext_value,
                                       uint32_t *ext_value_len, bool *critical);
int vrix_cert_get_utf8_string_from_extension_data_length(const uint8_t *extension_data, uint32_t extension_len,
                                                        uint32_t *utf8_str_len);
int vrix_cert_get_utf8_string_from_extension_data(const uint8_t *extension_data, uint32_t extension_len,
                                                 uint8_t *out_data, uint32_t *out_len);
int vrix_cert_chain_and_key_matches_dns_name(const struct vrix_cert_chain_and_key *chain_and_key,
                                             const struct vrix_blob *dns_name);
/* needed_len is separate from buffer_len, so the caller can learn the size the text requires. */
int vrix_cert_info_format_public_key_string(const struct vrix_cert_info *info, char *buffer, uint32_t buffer_len,
                                            uint32_t *needed_len);
int vrix_send_cert_chain(struct vrix_connection *conn, struct vrix_stuffer *out,
                         const struct vrix_cert_chain_and_key *chain_and_key);
/* Receives neither a connection nor a chain, so what it writes cannot follow the negotiated
   protocol version; the caller has to account for that. */
int vrix_send_empty_cert_chain(struct vrix_stuffer *out);

#ifdef __cplusplus
}
#endif

#endif
