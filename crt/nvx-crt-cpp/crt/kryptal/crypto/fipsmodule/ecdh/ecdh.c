/* ECDH: the x coordinate of d Q after full validation of the peer's point, raw or hashed
 * with the SHA-2 function of the requested length. */

#include <openssl/ecdh.h>

#include <openssl/err.h>
#include <openssl/mem.h>
#include <openssl/sha.h>

#include "../ec/internal.h"

int ECDH_compute_shared_secret(uint8_t *out, size_t *out_len, const EC_POINT *pub_key,
                               const EC_KEY *priv_key) {
  if (priv_key->private_key == NULL) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_NO_PRIVATE_VALUE);
    return 0;
  }
  const EC_GROUP *group = EC_KEY_get0_group(priv_key);
  if (EC_GROUP_cmp(group, pub_key->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  /* The peer's point is outside input: check it as a public key (not infinity, on the
   * curve, coordinates reduced) before any secret arithmetic touches it. */
  EC_KEY *peer = EC_KEY_new();
  int ret = 0;
  EC_JACOBIAN shared;
  OPENSSL_memset(&shared, 0, sizeof(shared));
  if (peer == NULL) {
    return 0;
  }
  if (!EC_KEY_set_group(peer, group) || !EC_KEY_set_public_key(peer, pub_key) ||
      !EC_KEY_check_fips(peer)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    goto out;
  }
  if (!ec_point_mul_scalar(group, &shared, &pub_key->jacobian, &priv_key->private_key->scalar)) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
    goto out;
  }
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(group, out, &len, *out_len, &shared)) {
    OPENSSL_PUT_ERROR(ECDH, ECDH_R_POINT_ARITHMETIC_FAILURE);
    goto out;
  }
  *out_len = len;
  ret = 1;
out:
  OPENSSL_cleanse(&shared, sizeof(shared));
  EC_KEY_free(peer);
  return ret;
}

int ECDH_compute_key_fips(uint8_t *out, size_t out_len, const EC_POINT *pub_key,
                          const EC_KEY *priv_key) {
  uint8_t secret[EC_MAX_BYTES];
  size_t secret_len = sizeof(secret);
  if (!ECDH_compute_shared_secret(secret, &secret_len, pub_key, priv_key)) {
    OPENSSL_cleanse(secret, sizeof(secret));
    return 0;
  }
  int ret = 1;
  switch (out_len) {
    case SHA224_DIGEST_LENGTH:
      SHA224(secret, secret_len, out);
      break;
    case SHA256_DIGEST_LENGTH:
      SHA256(secret, secret_len, out);
      break;
    case SHA384_DIGEST_LENGTH:
      SHA384(secret, secret_len, out);
      break;
    case SHA512_DIGEST_LENGTH:
      SHA512(secret, secret_len, out);
      break;
    default:
      OPENSSL_PUT_ERROR(ECDH, ECDH_R_UNKNOWN_DIGEST_LENGTH);
      ret = 0;
      break;
  }
  OPENSSL_cleanse(secret, sizeof(secret));
  return ret;
}
