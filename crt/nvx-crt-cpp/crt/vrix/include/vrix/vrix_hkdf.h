/* HKDF (RFC 5869) over the library's HMAC. */
#ifndef VRIX_HKDF_H
#define VRIX_HKDF_H

#include "vrix/vrix_blob.h"
#include "vrix/vrix_hmac.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Derives keys in two steps: extract condenses a salt and input key into one pseudo-random key,
   and expand stretches that key into as many bytes as the caller needs, bound to an info string.
   The pseudo-random key written by extract is the one expand reads, and vrix_hkdf joins both
   steps. The caller lends the HMAC state used for the work. */
int vrix_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                      const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key);
/* Output is built from hash-sized blocks and the last one is cut: 42 bytes with SHA-256 take one
   block of 32 and 10 bytes of a second. The block counter is a single byte, so the limit is 255
   blocks, or 255 * 32 = 8160 bytes for SHA-256. */
int vrix_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *pseudo_rand_key,
                     const struct vrix_blob *info, struct vrix_blob *output);
/* Suits a single derivation; when several outputs come from one secret, as in the TLS 1.3 key
   schedule, extract once and expand for each output. */
int vrix_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
              const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output);
/* TLS 1.3 HKDF-Expand-Label: the label without its "tls13 " prefix, a context of at most 255 bytes. */
int vrix_hkdf_expand_label(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *secret,
                           const struct vrix_blob *label, const struct vrix_blob *context, struct vrix_blob *output);

/* The two implementations behind the calls above: the built-in one over the library's HMAC, and
 * the crypto library's, which FIPS mode selects. */
int vrix_custom_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                             const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key);
int vrix_custom_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg,
                            const struct vrix_blob *pseudo_rand_key, const struct vrix_blob *info,
                            struct vrix_blob *output);
int vrix_custom_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                     const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output);
/* Takes the same parameters as its built-in counterpart, so either can stand behind the public
   call. Both must give identical bytes, since the peer derives the same keys independently. */
int vrix_libcrypto_hkdf_extract(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                                const struct vrix_blob *key, struct vrix_blob *pseudo_rand_key);
int vrix_libcrypto_hkdf_expand(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg,
                               const struct vrix_blob *pseudo_rand_key, const struct vrix_blob *info,
                               struct vrix_blob *output);
int vrix_libcrypto_hkdf(struct vrix_hmac_state *hmac, vrix_hmac_algorithm alg, const struct vrix_blob *salt,
                        const struct vrix_blob *key, const struct vrix_blob *info, struct vrix_blob *output);

#ifdef __cplusplus
}
#endif

#endif
