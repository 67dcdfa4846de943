/* Elliptic-curve groups: the built-in curves, custom prime curves, comparison and queries,
 * the point record and the conversions and selections the methods share. */

#include <string.h>

#include <openssl/err.h>
#include <openssl/mem.h>

#include "internal.h"

/* Read by ec_group_init_static as the curve's nid, its comment, the OID bytes with their length,
   then p, a, b, the generator's x and y and the order n in hex, and last the flag a_is_minus3.
   That flag has to agree with a: here p ends in 1 and a, three less, wraps to end in ...fffe. */
static const struct ec_curve_def kp224 = {
    713, "NIST P-224", {0x2B, 0x81, 0x04, 0x00, 0x21}, 5,
    "ffffffffffffffffffffffffffffffff000000000000000000000001",
    "fffffffffffffffffffffffffffffffefffffffffffffffffffffffe",
    "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4",
    "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
    "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34",
    "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d",
    1};
static const struct ec_curve_def kp256 = {
    415, "NIST P-256", {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, 8,
    "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
    "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
    "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
    "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551",
    1};
static const struct ec_curve_def kp384 = {
    715, "NIST P-384", {0x2B, 0x81, 0x04, 0x00, 0x22}, 5,
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000fffffffc",
    "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
    "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
    "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
    "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973",
    1};
static const struct ec_curve_def kp521 = {
    716, "NIST P-521", {0x2B, 0x81, 0x04, 0x00, 0x23}, 5,
    "1ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffc",
    "51953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00",
    "c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66",
    "11839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650",
    "1fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409",
    1};
/* This curve has a = 0, so the final flag is 0 and ec_group_set_a_minus3 is not called for it. */
static const struct ec_curve_def ksecp256k1 = {
    714, "secp256k1", {0x2B, 0x81, 0x04, 0x00, 0x0A}, 5,
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f",
    "0",
    "7",
    "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
    "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141",
    0};

/* Builds a group in place from its table. The order matters: clear the record, choose the method,
   set the curve, and only then convert the generator, because ec_bignum_to_felem works through the
   group's own method and field. mutable_group stays 0 from the memset, and together with a set
   curve_name that makes is_builtin true for the result. */
void ec_group_init_static(EC_GROUP *group, const struct ec_curve_def *def) {
  OPENSSL_memset(group, 0, sizeof(*group));
  bn_mont_ctx_init(&group->field);
  bn_mont_ctx_init(&group->order);
  group->meth = def->nid == NID_X9_62_prime256v1 ? EC_GFp_nistz256_method()
                                                 : EC_GFp_mont_method();
  /* P-521 keeps plain field elements: its method goes in before any element is converted. */
  if (def->nid == NID_secp521r1) {
    group->meth = EC_GFp_nistp521_method();
  }
  /* P-384 runs on its own kernels; its elements are in Montgomery form over the field
   * context like the generic method's, so the conversions below serve it unchanged. */
  if (def->nid == NID_secp384r1) {
    group->meth = EC_GFp_nistp384_method();
  }
  /* P-224 keeps plain field elements in its own limb arithmetic: its method goes in before
   * any element is converted, so the generator's Z is 1. */
  if (def->nid == NID_secp224r1) {
    group->meth = EC_GFp_nistp224_method();
  }
  group->generator.group = group;
  group->comment = def->comment;
  group->curve_name = def->nid;
  OPENSSL_memcpy(group->oid, def->oid, def->oid_len);
  group->oid_len = def->oid_len;
  group->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  BIGNUM *p = NULL, *a = NULL, *b = NULL, *x = NULL, *y = NULL, *n = NULL;
  BN_CTX *ctx = BN_CTX_new();
  EC_AFFINE g;
  /* The conditions run left to right and lean on each other: the field must be set by
     ec_GFp_simple_group_set_curve before x and y can become field elements of this group. */
  if (ctx == NULL || !BN_hex2bn(&p, def->p) || !BN_hex2bn(&a, def->a) ||
      !BN_hex2bn(&b, def->b) || !BN_hex2bn(&x, def->x) || !BN_hex2bn(&y, def->y) ||
      !BN_hex2bn(&n, def->n) || !ec_GFp_simple_group_set_curve(group, p, a, b, ctx) ||
      !BN_MONT_CTX_set(&group->order, n, ctx) || !ec_bignum_to_felem(group, &g.X, x) ||
      !ec_bignum_to_felem(group, &g.Y, y)) {
    /* There is no caller to report to, and a half-built shared group must not become visible, so a
       failed allocation or conversion ends the process. */
    abort();
  }
  /* Only X and Y are written. Z has to hold the field's one already, left there by the curve
     setup, for the generator to be a valid Jacobian point. */
  group->generator.jacobian.X = g.X;
  group->generator.jacobian.Y = g.Y;
  group->has_order = 1;
  /* For P-256, p starts ffffffff00000001 and n starts ffffffff00000000, so this is 1 and an
     x-coordinate can be at or above n. */
  group->field_greater_than_order = BN_cmp(p, n) > 0;
  if (def->a_is_minus3) {
    ec_group_set_a_minus3(group);
  }
  /* The words belong to the static group for the life of the process: copies of the group
   * share them and never free them. */
  group->field.N.flags |= BN_FLAG_STATIC_WORDS;
  group->field.RR.flags |= BN_FLAG_STATIC_WORDS;
  group->order.N.flags |= BN_FLAG_STATIC_WORDS;
  group->order.RR.flags |= BN_FLAG_STATIC_WORDS;
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  BN_free(n);
  BN_CTX_free(ctx);
}

/* Each line ties an accessor, called in core_group_by_nid below, to its constant table. A new
   built-in curve needs the table, a line here and a case in that switch. */
EC_DEFINE_STATIC_GROUP(EC_group_p224, kp224)
EC_DEFINE_STATIC_GROUP(EC_group_p256, kp256)
EC_DEFINE_STATIC_GROUP(EC_group_p384, kp384)
EC_DEFINE_STATIC_GROUP(EC_group_p521, kp521)
EC_DEFINE_STATIC_GROUP(EC_group_secp256k1, ksecp256k1)

static const EC_GROUP *core_group_by_nid(int nid) {
  switch (nid) {
    case NID_secp224r1:
      return EC_group_p224();
    case NID_X9_62_prime256v1:
      return EC_group_p256();
    case NID_secp384r1:
      return EC_group_p384();
    case NID_secp521r1:
      return EC_group_p521();
    case NID_secp256k1:
      return EC_group_secp256k1();
    default:
      /* Curves outside the five above are looked up elsewhere. A NULL from there is passed up, and
         EC_GROUP_new_by_curve_name turns it into the unknown-group error. */
      return ec_group_new_by_curve_name_nonfips(nid);
  }
}

/* Hands out the shared group itself with const cast away, not a copy. Callers may still pass it to
   EC_GROUP_free, which does nothing for built-in groups, but they must not write to it. */
EC_GROUP *EC_GROUP_new_by_curve_name(int nid) {
  const EC_GROUP *group = core_group_by_nid(nid);
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP);
    return NULL;
  }
  return (EC_GROUP *)group;
}

EC_GROUP *EC_GROUP_new_by_curve_name_mutable(int nid) {
  const EC_GROUP *group = EC_GROUP_new_by_curve_name(nid);
  if (group == NULL) {
    return NULL;
  }
  EC_GROUP *copy = OPENSSL_malloc(sizeof(EC_GROUP));
  if (copy == NULL) {
    return NULL;
  }
  /* A shallow copy: the Montgomery contexts still point at the words of the shared group. For
     groups made by ec_group_init_static, BN_FLAG_STATIC_WORDS keeps the later cleanup in
     EC_GROUP_free from releasing them. */
  OPENSSL_memcpy(copy, group, sizeof(EC_GROUP));
  /* This makes is_builtin false although curve_name is set, so the copy accepts a new conversion
     form and is really freed. EC_GROUP_cmp still finds it equal to the built-in group, since it
     compares named curves by name. */
  copy->mutable_group = 1;
  return copy;
}

/* Makes a custom curve without a generator or order; EC_GROUP_set_generator adds those later. The
   zeroed record leaves curve_name at NID_undef, which marks it as custom. The caller owns the
   result and frees it with EC_GROUP_free. */
EC_GROUP *EC_GROUP_new_curve_GFp(const BIGNUM *p, const BIGNUM *a, const BIGNUM *b,
                                 BN_CTX *ctx) {
  if (BN_num_bytes(p) > EC_MAX_BYTES) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FIELD);
    return NULL;
  }
  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == NULL) {
      return NULL;
    }
  }
  EC_GROUP *ret = NULL;
  BN_CTX_start(ctx);
  BIGNUM *a_red = BN_CTX_get(ctx);
  BIGNUM *b_red = BN_CTX_get(ctx);
  /* p is tested for zero before BN_nnmod divides by it. The reduction brings a and b into 0..p-1,
     so a caller may pass a negative coefficient: with p = 23, a = -3 becomes 20. */
  if (a_red == NULL || b_red == NULL || BN_is_zero(p) || !BN_nnmod(a_red, a, p, ctx) ||
      !BN_nnmod(b_red, b, p, ctx)) {
    if (BN_is_zero(p)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FIELD);
    }
    goto err;
  }
  ret = OPENSSL_zalloc(sizeof(EC_GROUP));
  if (ret == NULL) {
    goto err;
  }
  ret->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  ret->mutable_group = 1;
  ret->meth = EC_GFp_mont_method();
  /* Both contexts are initialised before the curve is set, so that EC_GROUP_free can clean them up
     if the setup fails, even though the order is still unset. */
  bn_mont_ctx_init(&ret->field);
  bn_mont_ctx_init(&ret->order);
  ret->generator.group = ret;
  if (!ec_GFp_simple_group_set_curve(ret, p, a_red, b_red, ctx)) {
    EC_GROUP_free(ret);
    ret = NULL;
  }
err:
  BN_CTX_end(ctx);
  BN_CTX_free(new_ctx);
  return ret;
}

/* Completes a custom group, once: named groups and groups that already have an order are refused.
   has_order is set last, so after a failure the group still counts as having no generator. */
int EC_GROUP_set_generator(EC_GROUP *group, const EC_POINT *generator, const BIGNUM *order,
                           const BIGNUM *cofactor) {
  if (group->curve_name != NID_undef || group->has_order ||
      EC_GROUP_cmp(generator->group, group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (BN_num_bytes(order) > EC_MAX_BYTES) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  /* Cofactor 1 is the one value accepted, which is what lets EC_GROUP_get_cofactor answer with a
     constant. */
  if (BN_is_negative(cofactor) || !BN_is_one(cofactor)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COFACTOR);
    return 0;
  }
  int ret = 0;
  BIGNUM *tmp = BN_new();
  if (tmp == NULL || !BN_lshift1(tmp, order)) {
    goto err;
  }
  /* Demands 2n > p. ec_get_x_coordinate_as_scalar depends on it, as it reduces a coordinate below
     p with a single subtraction of n. With p = 23, an order of 11 gives 22 and is refused, while
     12 gives 24 and passes. */
  if (BN_cmp(tmp, &group->field.N) <= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_GROUP_ORDER);
    goto err;
  }
  EC_AFFINE affine;
  /* The point may come in with any Z. It is brought to affine form because the group's generator
     keeps its own Z and takes over just X and Y. */
  if (!group->meth->point_get_affine_coordinates(group, &generator->jacobian, &affine.X,
                                                 &affine.Y) ||
      !BN_MONT_CTX_set(&group->order, order, NULL)) {
    goto err;
  }
  group->field_greater_than_order = BN_cmp(&group->field.N, order) > 0;
  group->generator.jacobian.X = affine.X;
  group->generator.jacobian.Y = affine.Y;
  group->has_order = 1;
  ret = 1;
err:
  BN_free(tmp);
  return ret;
}

/* Tells shared groups from owned ones: a custom group has no curve_name, and a mutable copy has
   mutable_group set. EC_GROUP_dup and EC_GROUP_free both decide by this test and must agree, or a
   shared group would be freed or an owned one leaked. */
static int is_builtin(const EC_GROUP *group) {
  return group->curve_name != NID_undef && !group->mutable_group;
}

/* Returns the same pointer for a built-in group and a deep copy for the others. mutable_group
   travels with the memcpy, so the copy of a mutable named group is mutable too. */
EC_GROUP *EC_GROUP_dup(const EC_GROUP *group) {
  if (group == NULL) {
    return NULL;
  }
  if (is_builtin(group)) {
    return (EC_GROUP *)group;
  }
  EC_GROUP *copy = OPENSSL_malloc(sizeof(EC_GROUP));
  if (copy == NULL) {
    return NULL;
  }
  OPENSSL_memcpy(copy, group, sizeof(EC_GROUP));
  /* The memcpy left this pointing at the source group, which may be freed before the copy. */
  copy->generator.group = copy;
  /* The memcpy also duplicated the pointers to the source's words. Resetting both contexts before
     copying gives the copy words of its own, and lets EC_GROUP_free run on the failure path
     without touching those of the source. */
  bn_mont_ctx_init(&copy->field);
  bn_mont_ctx_init(&copy->order);
  if (!BN_MONT_CTX_copy(&copy->field, &group->field) ||
      !BN_MONT_CTX_copy(&copy->order, &group->order)) {
    EC_GROUP_free(copy);
    return NULL;
  }
  return copy;
}

void EC_GROUP_free(EC_GROUP *group) {
  if (group == NULL || is_builtin(group)) {
    return;
  }
  bn_mont_ctx_cleanup(&group->order);
  bn_mont_ctx_cleanup(&group->field);
  OPENSSL_free(group);
}

/* Returns 0 for equal and 1 for different, in the manner of strcmp, so a result used as a truth
   value means "not the same group". */
int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *ignored) {
  (void)ignored;
  if (a == b) {
    return 0;
  }
  if (a->curve_name != b->curve_name) {
    return 1;
  }
  if (a->curve_name != NID_undef) {
    return 0;
  }
  /* The methods are compared first because they fix how field elements are represented; a and b
     can be compared directly only when both groups use the same form. A group with an order never
     equals one without. */
  if (a->meth != b->meth || a->has_order != b->has_order ||
      BN_cmp(&a->field.N, &b->field.N) != 0 || !ec_felem_equal(a, &a->a, &b->a) ||
      !ec_felem_equal(a, &a->b, &b->b)) {
    return 1;
  }
  if (!a->has_order) {
    return 0;
  }
  if (BN_cmp(&a->order.N, &b->order.N) != 0) {
    return 1;
  }
  /* points_equal answers nonzero for equal points, so the negation returns to this function's
     0-for-equal convention. */
  return !ec_GFp_simple_points_equal(a, &a->generator.jacobian, &b->generator.jacobian);
}

const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group) {
  return group->has_order ? &group->generator : NULL;
}

const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group) { return &group->order.N; }

int EC_GROUP_get_order(const EC_GROUP *group, BIGNUM *order, BN_CTX *ctx) {
  (void)ctx;
  return BN_copy(order, EC_GROUP_get0_order(group)) != NULL;
}

int EC_GROUP_order_bits(const EC_GROUP *group) { return BN_num_bits(&group->order.N); }

int EC_GROUP_get_cofactor(const EC_GROUP *group, BIGNUM *cofactor, BN_CTX *ctx) {
  (void)group;
  (void)ctx;
  return BN_set_word(cofactor, 1);
}

/* Each output may be NULL to skip it. a and b are converted out of the group's internal element
   form. The outputs are filled in turn, so after a failure earlier ones may already be written. */
int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *out_p, BIGNUM *out_a, BIGNUM *out_b,
                           BN_CTX *ctx) {
  (void)ctx;
  if (out_p != NULL && out_p != &group->field.N && BN_copy(out_p, &group->field.N) == NULL) {
    return 0;
  }
  return (out_a == NULL || ec_felem_to_bignum(group, out_a, &group->a)) &&
         (out_b == NULL || ec_felem_to_bignum(group, out_b, &group->b));
}

int EC_GROUP_get_curve_name(const EC_GROUP *group) { return group->curve_name; }

unsigned EC_GROUP_get_degree(const EC_GROUP *group) {
  return (unsigned)BN_num_bits(&group->field.N);
}

static const struct {
  int nid;
  const char *name;
} kNistCurveNames[] = {
    {NID_secp224r1, "P-224"},
    {NID_X9_62_prime256v1, "P-256"},
    {NID_secp384r1, "P-384"},
    {NID_secp521r1, "P-521"},
};

/* Returns NULL for a curve without an entry in the table, secp256k1 among them. EC_curve_nist2nid
   is the reverse lookup; it matches exactly, including case, and answers NID_undef when nothing
   fits. */
const char *EC_curve_nid2nist(int nid) {
  for (size_t i = 0; i < sizeof(kNistCurveNames) / sizeof(kNistCurveNames[0]); i++) {
    if (kNistCurveNames[i].nid == nid) {
      return kNistCurveNames[i].name;
    }
  }
  return NULL;
}

int EC_curve_nist2nid(const char *name) {
  for (size_t i = 0; i < sizeof(kNistCurveNames) / sizeof(kNistCurveNames[0]); i++) {
    if (strcmp(kNistCurveNames[i].name, name) == 0) {
      return kNistCurveNames[i].nid;
    }
  }
  return NID_undef;
}

void EC_GROUP_set_asn1_flag(EC_GROUP *group, int flag) {
  (void)group;
  (void)flag;
}

int EC_GROUP_get_asn1_flag(const EC_GROUP *group) {
  (void)group;
  return 1;
}

/* Every group is a prime-field group: one sentinel stands for all of them. */
static const int kPrimeFieldMethodSentinel = 0;

/* The pointer is only a token to pass to EC_METHOD_get_field_type. It addresses an int and not a
   method table, so it must not be dereferenced, and it has nothing to do with group->meth. */
const EC_METHOD *EC_GROUP_method_of(const EC_GROUP *group) {
  (void)group;
  return (const EC_METHOD *)&kPrimeFieldMethodSentinel;
}

int EC_METHOD_get_field_type(const EC_METHOD *meth) {
  (void)meth;
  return NID_X9_62_prime_field;
}

/* Built-in groups are shared by all their users, so the request is silently ignored for them;
   EC_GROUP_new_by_curve_name_mutable gives a group on which it takes effect. */
void EC_GROUP_set_point_conversion_form(EC_GROUP *group, point_conversion_form_t form) {
  if (group->mutable_group) {
    group->conv_form = (int)form;
  }
}

point_conversion_form_t EC_GROUP_get_point_conversion_form(const EC_GROUP *group) {
  return (point_conversion_form_t)group->conv_form;
}

size_t EC_GROUP_set_seed(EC_GROUP *group, const unsigned char *p, size_t len) {
  (void)group;
  (void)p;
  (void)len;
  return 0;
}

unsigned char *EC_GROUP_get0_seed(const EC_GROUP *group) {
  (void)group;
  return NULL;
}

size_t EC_GROUP_get_seed_len(const EC_GROUP *group) {
  (void)group;
  return 0;
}

size_t ec_comb_stride(const EC_GROUP *group) {
  /* An order may exceed 2^(bits of p) (Hasse's bound), so the stride covers the longer of
   * the two: a stride from p alone would drop a scalar's top bit. */
  size_t bits = (size_t)BN_num_bits(&group->field.N);
  size_t order_bits = (size_t)BN_num_bits(&group->order.N);
  if (order_bits > bits) {
    bits = order_bits;
  }
  /* Rounds bits / 5 up, so that five strides cover the whole scalar: 256 bits give 260 / 5 = 52,
     and 521 bits give 525 / 5 = 105. */
  return (bits + 4) / 5;
}

/* Points. */

EC_POINT *EC_POINT_new(const EC_GROUP *group) {
  if (group == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return NULL;
  }
  EC_POINT *ret = OPENSSL_zalloc(sizeof(EC_POINT));
  if (ret == NULL) {
    return NULL;
  }
  /* The point holds its own reference or copy, released by EC_POINT_free. For a custom group the
     copy is a snapshot: a point made before EC_GROUP_set_generator has has_order 0 in its group
     and no longer compares equal to the finished one, so create other points after the generator
     is set. The zeroed coordinates have Z = 0, the point at infinity in Jacobian form. */
  ret->group = EC_GROUP_dup(group);
  if (ret->group == NULL) {
    OPENSSL_free(ret);
    return NULL;
  }
  return ret;
}

void EC_POINT_free(EC_POINT *point) {
  if (point == NULL) {
    return;
  }
  EC_GROUP_free(point->group);
  OPENSSL_free(point);
}

void EC_POINT_clear_free(EC_POINT *point) { EC_POINT_free(point); }

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group, const EC_POINT *point,
                                        BIGNUM *x, BIGNUM *y, BN_CTX *ctx) {
  (void)ctx;
  if (group->meth->point_get_affine_coordinates == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (EC_GROUP_cmp(group, point->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  EC_FELEM x_felem, y_felem;
  /* x and y may each be NULL. The method is then not asked for that coordinate, and the matching
     local stays unset, which is why the conversions below test the pointers again. */
  if (!group->meth->point_get_affine_coordinates(group, &point->jacobian, x == NULL ? NULL : &x_felem,
                                                 y == NULL ? NULL : &y_felem) ||
      (x != NULL && !ec_felem_to_bignum(group, x, &x_felem)) ||
      (y != NULL && !ec_felem_to_bignum(group, y, &y_felem))) {
    return 0;
  }
  return 1;
}

int EC_POINT_get_affine_coordinates(const EC_GROUP *group, const EC_POINT *point, BIGNUM *x,
                                    BIGNUM *y, BN_CTX *ctx) {
  return EC_POINT_get_affine_coordinates_GFp(group, point, x, y, ctx);
}

void ec_affine_to_jacobian(const EC_GROUP *group, EC_JACOBIAN *out, const EC_AFFINE *p) {
  out->X = p->X;
  out->Y = p->Y;
  out->Z = *ec_felem_one(group);
}

/* Gives an output a valid value after a failure: the generator where there is one, infinity
   otherwise. A caller that overlooks the error then still holds a point of the group, not rejected
   coordinates. */
void ec_set_to_safe_point(const EC_GROUP *group, EC_JACOBIAN *out) {
  if (group->has_order) {
    ec_GFp_simple_point_copy(out, &group->generator.jacobian);
  } else {
    ec_GFp_simple_point_set_to_infinity(group, out);
  }
}

/* Accepts x and y only if y^2 = (x^2 + a) * x + b. On the toy curve p = 23, a = b = 1, the point
   (3, 10) gives 100 mod 23 = 8 on the left and (9 + 1) * 3 + 1 = 31, again 8, on the right. On
   failure out becomes the generator, or stays untouched if the group has none. */
int ec_point_set_affine_coordinates(const EC_GROUP *group, EC_AFFINE *out, const EC_FELEM *x,
                                    const EC_FELEM *y) {
  void (*const felem_mul)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_mul;
  void (*const felem_sqr)(const EC_GROUP *, EC_FELEM *, const EC_FELEM *) =
      group->meth->felem_sqr;
  EC_FELEM lhs, rhs;
  felem_sqr(group, &lhs, y);
  felem_sqr(group, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->a);
  felem_mul(group, &rhs, &rhs, x);
  ec_felem_add(group, &rhs, &rhs, &group->b);
  if (!ec_felem_equal(group, &lhs, &rhs)) {
    OPENSSL_PUT_ERROR(EC, EC_R_POINT_IS_NOT_ON_CURVE);
    if (group->has_order) {
      out->X = group->generator.jacobian.X;
      out->Y = group->generator.jacobian.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point,
                                        const BIGNUM *x, const BIGNUM *y, BN_CTX *ctx) {
  (void)ctx;
  if (EC_GROUP_cmp(group, point->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (x == NULL || y == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EC_FELEM x_felem, y_felem;
  EC_AFFINE affine;
  if (!ec_bignum_to_felem(group, &x_felem, x) || !ec_bignum_to_felem(group, &y_felem, y) ||
      !ec_point_set_affine_coordinates(group, &affine, &x_felem, &y_felem)) {
    /* Covers a failed conversion as well as a point off the curve, so the point's previous value
       is lost on either. */
    ec_set_to_safe_point(group, &point->jacobian);
    return 0;
  }
  ec_affine_to_jacobian(group, &point->jacobian, &affine);
  return 1;
}

int EC_POINT_set_affine_coordinates(const EC_GROUP *group, EC_POINT *point, const BIGNUM *x,
                                    const BIGNUM *y, BN_CTX *ctx) {
  return EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);
}

/* The same mask goes to all three coordinates, so the result is one whole input and not a mixture.
   Selecting by mask avoids a branch on which input was wanted. The mask must be in the form
   ec_felem_select expects. */
void ec_point_select(const EC_GROUP *group, EC_JACOBIAN *out, BN_ULONG mask,
                     const EC_JACOBIAN *a, const EC_JACOBIAN *b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
  ec_felem_select(group, &out->Z, mask, &a->Z, &b->Z);
}

void ec_affine_select(const EC_GROUP *group, EC_AFFINE *out, BN_ULONG mask, const EC_AFFINE *a,
                      const EC_AFFINE *b) {
  ec_felem_select(group, &out->X, mask, &a->X, &b->X);
  ec_felem_select(group, &out->Y, mask, &a->Y, &b->Y);
}

void ec_precomp_select(const EC_GROUP *group, EC_PRECOMP *out, BN_ULONG mask,
                       const EC_PRECOMP *a, const EC_PRECOMP *b) {
  /* 31 = 2^5 - 1, the nonempty combinations of the five comb teeth that ec_comb_stride divides a
     scalar into. Every entry is selected, whatever the mask. */
  for (size_t i = 0; i < 31; i++) {
    ec_affine_select(group, &out->comb[i], mask, &a->comb[i], &b->comb[i]);
  }
}

/* Writes x big-endian at the full width of the field, whatever its value: 66 bytes for P-521 (521
   bits rounded up). max_out is checked before anything is written, and y is not requested from the
   method. */
int ec_get_x_coordinate_as_bytes(const EC_GROUP *group, uint8_t *out, size_t *out_len,
                                 size_t max_out, const EC_JACOBIAN *p) {
  size_t len = BN_num_bytes(&group->field.N);
  if (max_out < len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  EC_FELEM x;
  if (!group->meth->point_get_affine_coordinates(group, p, &x, NULL)) {
    return 0;
  }
  ec_felem_to_bytes(group, out, out_len, &x);
  *out_len = len;
  return 1;
}

/* Yields the affine x of p, reduced modulo the group order. It needs a group whose order is set,
   as the width and the modulus both come from it. */
int ec_get_x_coordinate_as_scalar(const EC_GROUP *group, EC_SCALAR *out, const EC_JACOBIAN *p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(group, bytes, &len, sizeof(bytes), p)) {
    return 0;
  }
  /* 2n > p, so x mod n needs at most one subtraction of n. */
  size_t w = ec_order_width(group);
  BN_ULONG words[EC_MAX_WORDS + 1] = {0};
  /* One word more than the order is loaded, because x may be as large as p - 1 and p may exceed n,
     even by a bit beyond n's top word. */
  bn_big_endian_to_words(words, w + 1, bytes, len);
  /* words[w] serves as the carry above the low w words. In small numbers, with p = 11 and n = 7, x
     = 9 becomes 2 and x = 5 stays 5. */
  bn_reduce_once(out->words, words, words[w], group->order.N.words, w);
  OPENSSL_cleanse(words, sizeof(words));
  return 1;
}

/* Turns the 0-for-equal answer of EC_GROUP_cmp into a truth value. Point operations check it
   first, since coordinates have meaning only within the group they were made for. */
static int point_group_ok(const EC_GROUP *group, const EC_POINT *point) {
  return EC_GROUP_cmp(group, point->group, NULL) == 0;
}

int EC_POINT_copy(EC_POINT *dest, const EC_POINT *src) {
  if (EC_GROUP_cmp(dest->group, src->group, NULL) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (dest == src) {
    return 1;
  }
  ec_GFp_simple_point_copy(&dest->jacobian, &src->jacobian);
  return 1;
}

/* group must match the source's group, or the EC_POINT_copy below refuses and the new point is
   freed again. */
EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group) {
  if (src == NULL) {
    return NULL;
  }
  EC_POINT *ret = EC_POINT_new(group);
  if (ret == NULL) {
    return NULL;
  }
  if (!EC_POINT_copy(ret, src)) {
    EC_POINT_free(ret);
    return NULL;
  }
  return ret;
}

int EC_POINT_set_to_infinity(const EC_GROUP *group, EC_POINT *point) {
  if (!point_group_ok(group, point)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  ec_GFp_simple_point_set_to_infinity(group, &point->jacobian);
  return 1;
}

int EC_POINT_is_at_infinity(const EC_GROUP *group, const EC_POINT *point) {
  if (!point_group_ok(group, point)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return ec_GFp_simple_is_at_infinity(group, &point->jacobian);
}

int EC_POINT_is_on_curve(const EC_GROUP *group, const EC_POINT *point, BN_CTX *ctx) {
  (void)ctx;
  if (!point_group_ok(group, point)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return ec_GFp_simple_is_on_curve(group, &point->jacobian);
}

/* Has three answers: 0 for equal, 1 for different, -1 when a point belongs to another group. A
   plain nonzero test lumps the last two together. */
int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b, BN_CTX *ctx) {
  (void)ctx;
  if (!point_group_ok(group, a) || !point_group_ok(group, b)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return -1;
  }
  return ec_GFp_simple_points_equal(group, &a->jacobian, &b->jacobian) ? 0 : 1;
}

int EC_POINT_add(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a, const EC_POINT *b,
                 BN_CTX *ctx) {
  (void)ctx;
  if (!point_group_ok(group, r) || !point_group_ok(group, a) || !point_group_ok(group, b)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  group->meth->add(group, &r->jacobian, &a->jacobian, &b->jacobian);
  return 1;
}

int EC_POINT_dbl(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a, BN_CTX *ctx) {
  (void)ctx;
  if (!point_group_ok(group, r) || !point_group_ok(group, a)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  group->meth->dbl(group, &r->jacobian, &a->jacobian);
  return 1;
}

int EC_POINT_invert(const EC_GROUP *group, EC_POINT *a, BN_CTX *ctx) {
  (void)ctx;
  if (!point_group_ok(group, a)) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  ec_GFp_simple_invert(group, &a->jacobian);
  return 1;
}

/* Tries the direct conversion first and reduces modulo the order only if that is refused; for a
   refused -1 the reduction gives n - 1. ctx is used without a NULL check here, so the caller has
   to supply one. */
int arbitrary_bignum_to_scalar(const EC_GROUP *group, EC_SCALAR *out, const BIGNUM *in,
                               BN_CTX *ctx) {
  if (ec_bignum_to_scalar(group, out, in)) {
    return 1;
  }
  /* The refusal just now was expected and must not be left for the caller to find. This empties
     the whole error queue, including entries from before the call. */
  ERR_clear_error();
  /* The public interface takes any integer: reduce it (in variable time, as the caller's
   * value was not sized for the group). */
  int ok = 0;
  BN_CTX_start(ctx);
  BIGNUM *tmp = BN_CTX_get(ctx);
  if (tmp != NULL && BN_nnmod(tmp, in, EC_GROUP_get0_order(group), ctx)) {
    ok = ec_bignum_to_scalar(group, out, tmp);
  }
  BN_CTX_end(ctx);
  return ok;
}

/* Computes g_scalar * G + p_scalar * p, where either term may be left out but not both, and p and
   p_scalar must come together. r is written only at the end, so it may be the same point as p and
   keeps its old value on failure. */
int ec_point_mul_no_self_test(const EC_GROUP *group, EC_POINT *r, const BIGNUM *g_scalar,
                              const EC_POINT *p, const BIGNUM *p_scalar, BN_CTX *ctx) {
  if ((g_scalar == NULL && p_scalar == NULL) || (p == NULL) != (p_scalar == NULL)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (!point_group_ok(group, r) || (p != NULL && !point_group_ok(group, p))) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  BN_CTX *new_ctx = NULL;
  if (ctx == NULL) {
    ctx = new_ctx = BN_CTX_new();
    if (ctx == NULL) {
      return 0;
    }
  }
  int ret = 0;
  EC_SCALAR scalar;
  EC_JACOBIAN acc, t;
  if (g_scalar != NULL) {
    if (!arbitrary_bignum_to_scalar(group, &scalar, g_scalar, ctx) ||
        !ec_point_mul_scalar_base(group, &acc, &scalar)) {
      goto err;
    }
  }
  if (p_scalar != NULL) {
    if (!arbitrary_bignum_to_scalar(group, &scalar, p_scalar, ctx) ||
        !ec_point_mul_scalar(group, &t, &p->jacobian, &scalar)) {
      goto err;
    }
    /* With both terms the products are added; with p alone, acc was never set and t is the whole
       result. */
    if (g_scalar != NULL) {
      group->meth->add(group, &acc, &acc, &t);
    } else {
      acc = t;
    }
  }
  r->jacobian = acc;
  ret = 1;
err:
  /* Reached on success and failure alike. The scalar may be a private key and t is a product made
     from it, so neither is left on the stack. */
  OPENSSL_cleanse(&scalar, sizeof(scalar));
  OPENSSL_cleanse(&t, sizeof(t));
  BN_CTX_free(new_ctx);
  return ret;
}

int EC_POINT_mul(const EC_GROUP *group, EC_POINT *r, const BIGNUM *g_scalar, const EC_POINT *p,
                 const BIGNUM *p_scalar, BN_CTX *ctx) {
  return ec_point_mul_no_self_test(group, r, g_scalar, p, p_scalar, ctx);
}

/* A multiplication whose result is off the curve is a fault (of the hardware or the code):
 * it is never handed out. */
static int check_on_curve(const EC_GROUP *group, const EC_JACOBIAN *r) {
  int on_curve = ec_GFp_simple_is_on_curve(group, r);
  /* The result derives from secret data. It is marked public before the branch, since whether the
     check passed may be revealed. */
  bn_declassify(&on_curve, sizeof(on_curve));
  if (!on_curve) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return 1;
}

/* Multiplies through the group's method and reports success only if check_on_curve accepts the
   product. r has already been written when the check fails, so callers must heed the return value. */
int ec_point_mul_scalar(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p,
                        const EC_SCALAR *scalar) {
  if (p == NULL || scalar == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->meth->mul(group, r, p, scalar);
  return check_on_curve(group, r);
}

int ec_point_mul_scalar_base(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *scalar) {
  if (scalar == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  group->meth->mul_base(group, r, scalar);
  return check_on_curve(group, r);
}

int ec_point_mul_scalar_batch(const EC_GROUP *group, EC_JACOBIAN *r, const EC_JACOBIAN *p0,
                              const EC_SCALAR *scalar0, const EC_JACOBIAN *p1,
                              const EC_SCALAR *scalar1, const EC_JACOBIAN *p2,
                              const EC_SCALAR *scalar2) {
  /* Not every method fills in this entry, so it is tested before the call. The precomputation and
     public batch functions below test theirs in the same way. */
  if (group->meth->mul_batch == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  group->meth->mul_batch(group, r, p0, scalar0, p1, scalar1, p2, scalar2);
  return check_on_curve(group, r);
}

int ec_init_precomp(const EC_GROUP *group, EC_PRECOMP *out, const EC_JACOBIAN *p) {
  if (group->meth->init_precomp == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->init_precomp(group, out, p);
}

int ec_point_mul_scalar_precomp(const EC_GROUP *group, EC_JACOBIAN *r, const EC_PRECOMP *p0,
                                const EC_SCALAR *scalar0, const EC_PRECOMP *p1,
                                const EC_SCALAR *scalar1, const EC_PRECOMP *p2,
                                const EC_SCALAR *scalar2) {
  if (group->meth->mul_precomp == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  group->meth->mul_precomp(group, r, p0, scalar0, p1, scalar1, p2, scalar2);
  return check_on_curve(group, r);
}

/* For scalars that are not secret: unlike the functions above, it leaves room for a method whose
   running time depends on them. Both scalars and the point are required. */
int ec_point_mul_scalar_public(const EC_GROUP *group, EC_JACOBIAN *r, const EC_SCALAR *g_scalar,
                               const EC_JACOBIAN *p, const EC_SCALAR *p_scalar) {
  if (g_scalar == NULL || p_scalar == NULL || p == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (group->meth->mul_public != NULL) {
    group->meth->mul_public(group, r, g_scalar, p, p_scalar);
    return 1;
  }
  if (group->meth->mul_public_batch == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  /* A method without a single-point routine is served by its batch routine with a batch of one. */
  return group->meth->mul_public_batch(group, r, g_scalar, p, p_scalar, 1);
}

int ec_point_mul_scalar_public_batch(const EC_GROUP *group, EC_JACOBIAN *r,
                                     const EC_SCALAR *g_scalar, const EC_JACOBIAN *points,
                                     const EC_SCALAR *scalars, size_t num) {
  if (group->meth->mul_public_batch == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->mul_public_batch(group, r, g_scalar, points, scalars, num);
}

/* Stores both coordinates and passes on the method's own success or failure, so out should not be
   used after a 0. */
int ec_jacobian_to_affine(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *p) {
  return group->meth->point_get_affine_coordinates(group, p, &out->X, &out->Y);
}

int ec_jacobian_to_affine_batch(const EC_GROUP *group, EC_AFFINE *out, const EC_JACOBIAN *in,
                                size_t num) {
  if (group->meth->jacobian_to_affine_batch == NULL) {
    OPENSSL_PUT_ERROR(EC, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->jacobian_to_affine_batch(group, out, in, num);
}
