/* ECDHE over the crypto library's keys: ephemeral keys, encoded points, ServerECDHParams and
 * shared secrets; and the ML-KEM operations of the post-quantum key shares. */
#ifndef VRIX_ECC_EVP_H
#define VRIX_ECC_EVP_H

#include <stdbool.h>
#include <stdint.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_ecc.h"
#include "vrix/vrix_kem.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The NamedCurve ECCurveType of ServerECDHParams. */
#define VRIX_TLS_EC_CURVE_TYPE_NAMED 3

/* ServerECDHParams as received: views into the message. */
struct vrix_ecdhe_raw_server_params {
    /* The blob borrows the message's memory, so it is good only until that buffer is wiped,
       resized or reused; parse the point before then. */
    struct vrix_blob point;
    /* The id is still in wire form here: two bytes, high byte first, so secp256r1 is 00 17.
       vrix_find_ecc_curve_from_iana_id takes it as a number, 23. */
    struct vrix_blob curve_iana_id;
};

int vrix_ecc_evp_generate_key_nist_curves(const struct vrix_ecc_named_curve *named_curve, struct evp_pkey_st **evp_pkey);
int vrix_ecc_evp_generate_key_x25519(const struct vrix_ecc_named_curve *named_curve, struct evp_pkey_st **evp_pkey);
int vrix_ecc_evp_generate_key_noop(const struct vrix_ecc_named_curve *named_curve, struct evp_pkey_st **evp_pkey);

/* An unknown id is reported through found, apart from the int result, so check both before using
   the curve pointer. */
int vrix_find_ecc_curve_from_iana_id(uint16_t iana_id, const struct vrix_ecc_named_curve **curve, bool *found);
int vrix_ecc_evp_find_supported_curve(struct vrix_connection *conn, struct vrix_blob *iana_ids,
                                      struct vrix_ecc_evp_params *ecc_evp_params);
int vrix_ecc_evp_generate_ephemeral_key(struct vrix_ecc_evp_params *ecc_evp_params);

int vrix_ecc_evp_write_params_point(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out);
int vrix_ecc_evp_read_params_point(struct vrix_stuffer *in, int point_size, struct vrix_blob *point_blob);
/* ServerECDHParams is a curve type byte, a two-byte curve id, a one-byte point length and the
   point: 36 bytes for x25519's 32-byte point. The result is still raw; vrix_ecc_evp_parse_params
   turns it into usable parameters. The server's signature covers these bytes exactly as received,
   hence data_to_verify. */
int vrix_ecc_evp_read_params(struct vrix_stuffer *in, struct vrix_blob *data_to_verify,
                             struct vrix_ecdhe_raw_server_params *raw_server_ecc_params);
/* Returns the number of bytes written (share size + 4), or -1. */
int vrix_ecc_evp_write_params(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out,
                              struct vrix_blob *written);
int vrix_ecc_evp_parse_params_point(struct vrix_blob *point_blob, struct vrix_ecc_evp_params *ecc_evp_params);
int vrix_ecc_evp_parse_params(struct vrix_connection *conn, struct vrix_ecdhe_raw_server_params *raw_server_ecc_params,
                              struct vrix_ecc_evp_params *ecc_evp_params);

/* ECDH needs both sides on one curve: the private half comes from the first argument, the peer's
   public half from the second. */
int vrix_ecc_evp_compute_shared_secret_from_params(struct vrix_ecc_evp_params *private_ecc_evp_params,
                                                   struct vrix_ecc_evp_params *public_ecc_evp_params,
                                                   struct vrix_blob *shared_key);
int vrix_ecc_evp_compute_shared_secret_as_server(struct vrix_ecc_evp_params *ecc_evp_params,
                                                 struct vrix_stuffer *Yc_in, struct vrix_blob *shared_key);
/* The stuffer runs the other way than in the server call: the client must also give the server its
   own public point, so Yc is an output here. */
int vrix_ecc_evp_compute_shared_secret_as_client(struct vrix_ecc_evp_params *ecc_evp_params,
                                                 struct vrix_stuffer *Yc_out, struct vrix_blob *shared_key);

int vrix_evp_kem_generate_keypair(const struct vrix_kem *kem, struct vrix_blob *public_key,
                                  struct vrix_blob *private_key);
int vrix_evp_kem_encapsulate(const struct vrix_kem *kem, struct vrix_blob *ciphertext, struct vrix_blob *shared_secret,
                             const struct vrix_blob *public_key);
/* ML-KEM answers a well-formed but altered ciphertext with a different secret, not an error, so a
   successful return does not prove that both sides agree. */
int vrix_evp_kem_decapsulate(const struct vrix_kem *kem, struct vrix_blob *shared_secret,
                             const struct vrix_blob *ciphertext, const struct vrix_blob *private_key);

#ifdef __cplusplus
}
#endif

#endif
