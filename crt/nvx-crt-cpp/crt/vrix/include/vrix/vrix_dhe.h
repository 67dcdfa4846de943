/* Ephemeral finite-field Diffie-Hellman for TLS 1.0-1.2 suites. */
#ifndef VRIX_DHE_H
#define VRIX_DHE_H

#include <openssl/dh.h>

#include "vrix/vrix_blob.h"
#include "vrix/vrix_stuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Smallest accepted prime, in bytes (2048 bits). */
#define VRIX_MIN_DH_PARAMS_SIZE 256

struct vrix_dh_params {
    DH *dh;
};

int vrix_pkcs3_to_dh_params(struct vrix_dh_params *dh_params, struct vrix_blob *pkcs3);
int vrix_dh_p_g_Ys_to_dh_params(struct vrix_dh_params *server_dh_params, struct vrix_blob *p, struct vrix_blob *g,
                                struct vrix_blob *Ys);
int vrix_dh_params_to_p_g_Ys(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *out,
                             struct vrix_blob *output);
int vrix_dh_params_copy(struct vrix_dh_params *from, struct vrix_dh_params *to);
int vrix_dh_generate_ephemeral_key(struct vrix_dh_params *dh_params);
int vrix_dh_compute_shared_secret_as_client(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *Yc_out,
                                            struct vrix_blob *shared_key);
int vrix_dh_compute_shared_secret_as_server(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *Yc_in,
                                            struct vrix_blob *shared_key);
int vrix_check_p_g_dh_params(struct vrix_dh_params *dh_params);
int vrix_check_all_dh_params(struct vrix_dh_params *dh_params);
int vrix_dh_params_check(struct vrix_dh_params *dh_params);

/* Holders the configuration and the connection keep by pointer: a new empty one, and its
 * release (the DH object, then the holder; the pointer is cleared). */
int vrix_dh_params_new(struct vrix_dh_params **dh_params);
int vrix_dh_params_free(struct vrix_dh_params **dh_params);
/* Frees the DH object of a holder the caller owns and clears it. */
int vrix_dh_params_free_dh(struct vrix_dh_params *dh_params);

#ifdef __cplusplus
}
#endif

#endif
