/* EC key pairs: construction and reference counting, setters and getters, the consistency
 * checks, key generation, signing-hook methods and the public-key export. */

#include <openssl/ec_key.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ex_data.h>
#include <openssl/mem.h>

#include "internal.h"

/* Builds EC_KEY objects from a curve group, an optional private scalar and an optional public
   point, and shares them by reference count. The group must come first, because both key setters
   and key generation refuse a key without one. Replacement halves are built completely before the
   old ones are freed, so a refused value leaves the key as it was. EC_KEY_check_key ties the two
   halves together, and the FIPS check and the affine setter both rely on it. Each key also holds a
   method pointer whose init and finish hooks run at creation and at the last release. */
static CRYPTO_EX_DATA_CLASS g_ec_ex_data_class = CRYPTO_EX_DATA_CLASS_INIT;

static EC_KEY_METHOD g_default_method;
static CRYPTO_once_t g_default_method_once = CRYPTO_ONCE_INIT;

static void default_method_init(void) {
  /* An all-zero table means no hooks and no flags, so keys on the default method skip init and
     finish and are not opaque. */
  OPENSSL_memset(&g_default_method, 0, sizeof(g_default_method));
}

const EC_KEY_METHOD *EC_KEY_OpenSSL(void) {
  /* Each caller passes through the once guard, so the table is cleared a single time and not while
     another thread is using it. */
  CRYPTO_once(&g_default_method_once, default_method_init);
  return &g_default_method;
}

const EC_KEY_METHOD *EC_KEY_get_default_method(void) { return EC_KEY_OpenSSL(); }

/* The private scalar in one allocation, with a fixed-width number looking at its words. */
static EC_PRIVATE_SCALAR *private_scalar_new(const EC_GROUP *group) {
  EC_PRIVATE_SCALAR *ret = OPENSSL_zalloc(sizeof(EC_PRIVATE_SCALAR));
  if (ret == NULL) {
    return NULL;
  }
  /* The bignum borrows scalar.words instead of owning memory, so one free releases both and a
     scalar written later shows through it at once. Copying the struct by value would leave the
     copy's bignum pointing at the old words. */
  bn_set_static_words(&ret->bignum, ret->scalar.words, ec_order_width(group));
  return ret;
}

EC_KEY *EC_KEY_new(void) { return EC_KEY_new_method(NULL); }

EC_KEY *EC_KEY_new_method(const ENGINE *engine) {
  EC_KEY *key = OPENSSL_zalloc(sizeof(EC_KEY));
  if (key == NULL) {
    return NULL;
  }
  if (engine != NULL) {
    key->method = ENGINE_get_EC(engine);
  }
  /* An engine may supply no EC method, so the default also covers that case and key->method is set
     before it is read below. */
  if (key->method == NULL) {
    key->method = EC_KEY_get_default_method();
  }
  key->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  key->references = 1;
  CRYPTO_new_ex_data(&key->ex_data);
  /* When init fails, finish is not called. No group or key half has been assigned here, so only
     the ex_data and the struct itself need releasing. */
  if (key->method->init != NULL && !key->method->init(key)) {
    CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
    OPENSSL_free(key);
    return NULL;
  }
  return key;
}

EC_KEY *EC_KEY_new_by_curve_name(int nid) {
  EC_KEY *key = EC_KEY_new();
  if (key == NULL) {
    return NULL;
  }
  key->group = EC_GROUP_new_by_curve_name(nid);
  if (key->group == NULL) {
    EC_KEY_free(key);
    return NULL;
  }
  return key;
}

void EC_KEY_free(EC_KEY *key) {
  /* Only the call that drops the last reference goes on. With two holders, the first call takes
     the count from 2 to 1 and returns. */
  if (key == NULL || !CRYPTO_refcount_dec_and_test_zero(&key->references)) {
    return;
  }
  /* The finish hook runs before any member is released, so it can still read the group, both key
     halves and the ex_data. */
  if (key->method != NULL && key->method->finish != NULL) {
    key->method->finish(key);
  }
  CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->public_key);
  OPENSSL_free(key->private_key);
  OPENSSL_free(key);
}

EC_KEY *EC_KEY_dup(const EC_KEY *src) {
  if (src == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  /* The copy starts with the default method and empty ex_data; neither is taken from src. */
  EC_KEY *ret = EC_KEY_new();
  if (ret == NULL) {
    return NULL;
  }
  /* The group has to be copied first, since the two setters after it fail while ret->group is
     NULL. Parts that src lacks are skipped, so a key holding only a group, or nothing at all, can
     be duplicated too. */
  if ((src->group != NULL && !EC_KEY_set_group(ret, src->group)) ||
      (src->public_key != NULL && !EC_KEY_set_public_key(ret, src->public_key)) ||
      (src->private_key != NULL &&
       !EC_KEY_set_private_key(ret, EC_KEY_get0_private_key(src)))) {
    EC_KEY_free(ret);
    return NULL;
  }
  ret->enc_flags = src->enc_flags;
  ret->conv_form = src->conv_form;
  ret->decoded_from_explicit_params = src->decoded_from_explicit_params;
  return ret;
}

int EC_KEY_up_ref(EC_KEY *key) {
  CRYPTO_refcount_inc(&key->references);
  return 1;
}

int EC_KEY_is_opaque(const EC_KEY *key) {
  return key->method != NULL && (key->method->flags & ECDSA_FLAG_OPAQUE) ? 1 : 0;
}

const EC_GROUP *EC_KEY_get0_group(const EC_KEY *key) { return key->group; }

int EC_KEY_set_group(EC_KEY *key, const EC_GROUP *group) {
  /* A group is fixed once set: setting an equal one succeeds without change, and a different one
     is refused. The stored scalar and point depend on this, as both were made for the current
     group. */
  if (key->group != NULL) {
    if (EC_GROUP_cmp(key->group, group, NULL) != 0) {
      OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
      return 0;
    }
    return 1;
  }
  key->group = EC_GROUP_dup(group);
  return key->group != NULL;
}

const BIGNUM *EC_KEY_get0_private_key(const EC_KEY *key) {
  /* The result points into the key's own allocation, so it becomes invalid when the private key is
     replaced or the key is freed. */
  return key->private_key != NULL ? &key->private_key->bignum : NULL;
}

int EC_KEY_set_private_key(EC_KEY *key, const BIGNUM *priv) {
  if (key->group == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  EC_PRIVATE_SCALAR *scalar = private_scalar_new(key->group);
  if (scalar == NULL) {
    return 0;
  }
  /* A number that does not convert to a scalar of this group is refused, and so is zero, whose
     public point would be infinity. Whether the scalar matches the stored public key is not tested
     here; EC_KEY_check_key does that. */
  if (!ec_bignum_to_scalar(key->group, &scalar->scalar, priv) ||
      ec_scalar_is_zero(key->group, &scalar->scalar)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
    OPENSSL_free(scalar);
    return 0;
  }
  OPENSSL_free(key->private_key);
  key->private_key = scalar;
  return 1;
}

const EC_POINT *EC_KEY_get0_public_key(const EC_KEY *key) { return key->public_key; }

int EC_KEY_set_public_key(EC_KEY *key, const EC_POINT *pub) {
  if (key->group == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_MISSING_PARAMETERS);
    return 0;
  }
  /* NULL removes the stored public key and also returns 0. The refusals further down leave the old
     key in place. */
  if (pub == NULL) {
    EC_POINT_free(key->public_key);
    key->public_key = NULL;
    return 0;
  }
  if (EC_POINT_is_at_infinity(key->group, pub)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (EC_GROUP_cmp(key->group, pub->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_GROUP_MISMATCH);
    return 0;
  }
  /* The key keeps its own duplicate, so the caller still owns pub. The old point is freed only
     once the duplicate exists. */
  EC_POINT *copy = EC_POINT_dup(pub, key->group);
  if (copy == NULL) {
    return 0;
  }
  EC_POINT_free(key->public_key);
  key->public_key = copy;
  return 1;
}

int EC_KEY_set_public_key_affine_coordinates(EC_KEY *key, const BIGNUM *x, const BIGNUM *y) {
  if (key == NULL || key->group == NULL || x == NULL || y == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_POINT *point = EC_POINT_new(key->group);
  if (point == NULL) {
    return 0;
  }
  int ok = 0;
  /* The old point is set aside and the field cleared, because EC_KEY_set_public_key would
     otherwise free it and nothing would be left to restore. EC_KEY_check_key then judges the new
     point, against the private key too if there is one. */
  EC_POINT *old = key->public_key;
  key->public_key = NULL;
  if (EC_POINT_set_affine_coordinates_GFp(key->group, point, x, y, NULL) &&
      EC_KEY_set_public_key(key, point) && EC_KEY_check_key(key)) {
    EC_POINT_free(old);
    ok = 1;
  } else {
    /* A point that fails the checks is not installed: the key keeps its previous public
     * key, so a failed call cannot leave a key whose halves do not belong together. */
    EC_POINT_free(key->public_key);
    key->public_key = old;
  }
  EC_POINT_free(point);
  return ok;
}

unsigned EC_KEY_get_enc_flags(const EC_KEY *key) { return key->enc_flags; }

void EC_KEY_set_enc_flags(EC_KEY *key, unsigned flags) { key->enc_flags = flags; }

point_conversion_form_t EC_KEY_get_conv_form(const EC_KEY *key) { return key->conv_form; }

void EC_KEY_set_conv_form(EC_KEY *key, point_conversion_form_t form) {
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  key->conv_form = form;
  /* Only a group marked mutable takes over the form; for other groups the choice is kept in the
     key alone. */
  if (key->group != NULL && key->group->mutable_group) {
    EC_GROUP_set_point_conversion_form(key->group, form);
  }
}

void EC_KEY_set_asn1_flag(EC_KEY *key, int flag) {
  (void)key;
  (void)flag;
}

int EC_KEY_decoded_from_explicit_params(const EC_KEY *key) {
  return key->decoded_from_explicit_params;
}

int EC_KEY_check_key(const EC_KEY *key) {
  if (key == NULL || key->group == NULL || key->public_key == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP *group = key->group;
  if (ec_GFp_simple_is_at_infinity(group, &key->public_key->jacobian)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  if (!EC_POINT_is_on_curve(group, key->public_key, NULL)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  /* A key with only a public half passes without this step. Otherwise the private scalar times the
     generator has to give the stored public point. */
  if (key->private_key != NULL) {
    EC_JACOBIAN point;
    if (!ec_point_mul_scalar_base(group, &point, &key->private_key->scalar)) {
      OPENSSL_PUT_ERROR(EC, ERR_LIB_EC);
      return 0;
    }
    int equal = ec_GFp_simple_points_equal(group, &point, &key->public_key->jacobian);
    /* Only the yes-or-no result is made public for the branch below; the recomputed point is wiped
       first. */
    bn_declassify(&equal, sizeof(equal));
    OPENSSL_cleanse(&point, sizeof(point));
    if (!equal) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_PRIVATE_KEY);
      return 0;
    }
  }
  return 1;
}

int EC_KEY_check_fips(const EC_KEY *key) {
  if (key != NULL && EC_KEY_is_opaque(key)) {
    OPENSSL_PUT_ERROR(EC, EC_R_PUBLIC_KEY_VALIDATION_FAILED);
    return 0;
  }
  if (!EC_KEY_check_key(key)) {
    return 0;
  }
  const EC_GROUP *group = key->group;
  const EC_JACOBIAN *pub = &key->public_key->jacobian;
  /* X and Y are the affine coordinates only when Z is one, so for other Z values the range check
     does not apply and the earlier checks decide. */
  if (!ec_felem_equal(group, &pub->Z, ec_felem_one(group))) {
    return 1;
  }
  if (group->meth->felem_to_bytes == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  int ok = 0;
  BIGNUM *x = BN_new();
  BIGNUM *y = BN_new();
  if (x == NULL || y == NULL || !ec_felem_to_bignum(group, x, &pub->X) ||
      !ec_felem_to_bignum(group, y, &pub->Y)) {
    goto err;
  }
  /* Both coordinates must lie in [0, p-1]. For p = 23, 22 is accepted and 23 is refused. */
  if (BN_is_negative(x) || BN_is_negative(y) || BN_cmp(x, &group->field.N) >= 0 ||
      BN_cmp(y, &group->field.N) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_COORDINATES_OUT_OF_RANGE);
    goto err;
  }
  ok = 1;
err:
  BN_free(x);
  BN_free(y);
  return ok;
}

int EC_KEY_generate_key(EC_KEY *key) {
  if (key == NULL || key->group == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP *group = key->group;
  /* Groups whose order has fewer than 160 bits are refused before anything is allocated. */
  if (EC_GROUP_order_bits(group) < 160) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  static const uint8_t kDefaultAdditionalData[32] = {0};
  EC_PRIVATE_SCALAR *priv = private_scalar_new(group);
  EC_POINT *pub = EC_POINT_new(group);
  /* Both halves are made in fresh objects, and a failure frees them and leaves the key's present
     pair untouched. */
  if (priv == NULL || pub == NULL ||
      !ec_random_nonzero_scalar(group, &priv->scalar, kDefaultAdditionalData) ||
      !ec_point_mul_scalar_base(group, &pub->jacobian, &priv->scalar)) {
    EC_POINT_free(pub);
    OPENSSL_free(priv);
    return 0;
  }
  /* The public key is public, however it was computed. */
  bn_declassify(&pub->jacobian, sizeof(pub->jacobian));
  OPENSSL_free(key->private_key);
  key->private_key = priv;
  EC_POINT_free(key->public_key);
  key->public_key = pub;
  return 1;
}

int EC_KEY_generate_key_fips(EC_KEY *key) {
  if (EC_KEY_generate_key(key) && EC_KEY_check_fips(key)) {
    return 1;
  }
  /* Failure drops both halves, including a pair the key held before the call, so no key that
     failed the check can be used by mistake. */
  if (key != NULL) {
    EC_POINT_free(key->public_key);
    key->public_key = NULL;
    OPENSSL_free(key->private_key);
    key->private_key = NULL;
  }
  return 0;
}

size_t EC_KEY_key2buf(const EC_KEY *key, point_conversion_form_t form, uint8_t **out,
                      BN_CTX *ctx) {
  if (key == NULL || key->public_key == NULL || key->group == NULL) {
    return 0;
  }
  const EC_GROUP *group = key->group;
  const EC_POINT *pub = key->public_key;
  if (EC_GROUP_cmp(group, pub->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  /* Infinity takes a single byte whatever the form. An uncompressed point takes 1 + 2 × field
     bytes, so 65 for a 32-byte field. */
  size_t len = ec_GFp_simple_is_at_infinity(group, &pub->jacobian)
                   ? 1
                   : ec_point_byte_len(group, form);
  if (len == 0) {
    return 0;
  }
  uint8_t *buf = OPENSSL_malloc(len);
  if (buf == NULL) {
    return 0;
  }
  /* A length other than the one computed counts as failure. *out is written only on success, and
     the caller then owns the buffer. */
  if (EC_POINT_point2oct(group, pub, form, buf, len, ctx) != len) {
    OPENSSL_free(buf);
    return 0;
  }
  *out = buf;
  return len;
}

int EC_KEY_get_ex_new_index(long argl, void *argp, CRYPTO_EX_unused *unused,
                            CRYPTO_EX_dup *dup_unused, CRYPTO_EX_free *free_func) {
  (void)unused;
  (void)dup_unused;
  int index;
  /* Failure is reported as -1, not as the 0 used by the setters here. */
  if (!CRYPTO_get_ex_new_index(&g_ec_ex_data_class, &index, argl, argp, free_func)) {
    return -1;
  }
  return index;
}

int EC_KEY_set_ex_data(EC_KEY *key, int idx, void *arg) {
  return CRYPTO_set_ex_data(&key->ex_data, idx, arg);
}

void *EC_KEY_get_ex_data(const EC_KEY *key, int idx) {
  return CRYPTO_get_ex_data(&key->ex_data, idx);
}

EC_KEY_METHOD *EC_KEY_METHOD_new(const EC_KEY_METHOD *eckey_meth) {
  EC_KEY_METHOD *ret = OPENSSL_zalloc(sizeof(EC_KEY_METHOD));
  if (ret == NULL) {
    return NULL;
  }
  /* The copy is shallow and independent: changing its hooks later does not affect eckey_meth. NULL
     gives a table without hooks. */
  if (eckey_meth != NULL) {
    *ret = *eckey_meth;
  }
  return ret;
}

void EC_KEY_METHOD_free(EC_KEY_METHOD *eckey_meth) { OPENSSL_free(eckey_meth); }

int EC_KEY_set_method(EC_KEY *key, const EC_KEY_METHOD *meth) {
  if (key == NULL || meth == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  /* Only the pointer is stored, so meth must outlive the key. Neither init nor finish runs here;
     the method in place at the last release supplies the finish hook. */
  key->method = meth;
  return 1;
}

const EC_KEY_METHOD *EC_KEY_get_method(const EC_KEY *key) {
  if (key == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  return key->method;
}

void EC_KEY_METHOD_set_init_kryptal(EC_KEY_METHOD *meth, int (*init)(EC_KEY *key),
                                    void (*finish)(EC_KEY *key)) {
  if (meth == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  meth->init = init;
  meth->finish = finish;
}

void EC_KEY_METHOD_set_sign_kryptal(
    EC_KEY_METHOD *meth,
    int (*sign)(int type, const uint8_t *digest, int digest_len, uint8_t *sig,
                unsigned *sig_len, const BIGNUM *k_inv, const BIGNUM *r, EC_KEY *eckey),
    ECDSA_SIG *(*sign_sig)(const uint8_t *digest, int digest_len, const BIGNUM *in_kinv,
                           const BIGNUM *in_r, EC_KEY *eckey)) {
  if (meth == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  meth->sign = sign;
  meth->sign_sig = sign_sig;
}

int EC_KEY_METHOD_set_flags(EC_KEY_METHOD *meth, int flags) {
  /* The value must be exactly the opaque flag; a combination with other bits is refused whole and
     changes nothing. */
  if (meth == NULL || flags != ECDSA_FLAG_OPAQUE) {
    return 0;
  }
  meth->flags |= flags;
  return 1;
}
