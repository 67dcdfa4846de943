/*
 * Declares elliptic-curve arithmetic in two layers: a group fixes the curve, generator and order,
 * and points are values that make sense only together with their group. Callers usually take a
 * built-in group, create points for it, compute with them and convert the results to affine
 * coordinates or octets. A custom curve is built in steps: the equation first, then a point on it,
 * then the generator with its order. The BN_CTX arguments supply scratch space for big-number
 * work.
 */
#ifndef KRYPTAL_HEADER_EC_H
#define KRYPTAL_HEADER_EC_H

/* Elliptic-curve groups over prime fields and their points. */

#include <openssl/base.h>
#include <openssl/bn.h>

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct ec_group_st EC_GROUP;
typedef struct ec_point_st EC_POINT;
typedef struct ec_method_st EC_METHOD;

#ifndef NID_X9_62_prime_field
/* The field type that EC_METHOD_get_field_type reports for curves over a prime field, as opposed
   to binary-field curves. Each guard lets an earlier definition of the same identifier stand. */
#define NID_X9_62_prime_field 406
#endif
#ifndef NID_X9_62_prime256v1
/* This is the curve also called P-256 or secp256r1, which EC_group_p256 returns. */
#define NID_X9_62_prime256v1 415
#endif
#ifndef NID_secp224r1
#define NID_secp224r1 713
#endif
#ifndef NID_secp256k1
#define NID_secp256k1 714
#endif
#ifndef NID_secp384r1
#define NID_secp384r1 715
#endif
#ifndef NID_secp521r1
#define NID_secp521r1 716
#endif
#ifndef NID_brainpoolP224r1
#define NID_brainpoolP224r1 925
#endif
#ifndef NID_brainpoolP256r1
#define NID_brainpoolP256r1 927
#endif
#ifndef NID_brainpoolP320r1
#define NID_brainpoolP320r1 929
#endif
#ifndef NID_brainpoolP384r1
#define NID_brainpoolP384r1 931
#endif
#ifndef NID_brainpoolP512r1
#define NID_brainpoolP512r1 933
#endif

/* Point encodings. */
typedef enum {
  /* The values double as leading octets. The compressed and hybrid forms add the parity of y,
     giving 2 or 3 and 6 or 7, while the uncompressed form is 4. On P-256 a compressed point takes
     1 + 32 = 33 bytes, the other two 1 + 64 = 65. */
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6
} point_conversion_form_t;

/* Built-in groups: static, shared, never freed. */
OPENSSL_EXPORT const EC_GROUP *EC_group_p224(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_p256(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_p384(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_p521(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_secp256k1(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_brainpoolP224r1(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_brainpoolP256r1(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_brainpoolP320r1(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_brainpoolP384r1(void);
OPENSSL_EXPORT const EC_GROUP *EC_group_brainpoolP512r1(void);

/* Looks the curve up by identifier, for instance 415 for P-256; an unknown identifier yields null. */
OPENSSL_EXPORT EC_GROUP *EC_GROUP_new_by_curve_name(int nid);
/* The variant for callers that go on to change the group through the setters below, which must not
   touch a shared built-in group. */
OPENSSL_EXPORT EC_GROUP *EC_GROUP_new_by_curve_name_mutable(int nid);
/* Sets up y^2 = x^3 + a x + b modulo p. The result has no generator or order yet, so it cannot
   serve for keys until EC_GROUP_set_generator has run. */
OPENSSL_EXPORT EC_GROUP *EC_GROUP_new_curve_GFp(const BIGNUM *p, const BIGNUM *a,
                                                const BIGNUM *b, BN_CTX *ctx);
/* Second step for a custom curve. |generator| must be a point created for this same |group|, and
   |order| is the number of its multiples, counting infinity. */
OPENSSL_EXPORT int EC_GROUP_set_generator(EC_GROUP *group, const EC_POINT *generator,
                                          const BIGNUM *order, const BIGNUM *cofactor);
OPENSSL_EXPORT EC_GROUP *EC_GROUP_dup(const EC_GROUP *group);
OPENSSL_EXPORT void EC_GROUP_free(EC_GROUP *group);
/* Zero means equal, as with memcmp, so a bare truth test reads as "different". */
OPENSSL_EXPORT int EC_GROUP_cmp(const EC_GROUP *a, const EC_GROUP *b, BN_CTX *ignored);

OPENSSL_EXPORT const EC_POINT *EC_GROUP_get0_generator(const EC_GROUP *group);
/* Lends the group's own number, whereas EC_GROUP_get_order writes into one that the caller
   supplies. */
OPENSSL_EXPORT const BIGNUM *EC_GROUP_get0_order(const EC_GROUP *group);
OPENSSL_EXPORT int EC_GROUP_get_order(const EC_GROUP *group, BIGNUM *order, BN_CTX *ctx);
/* Bit length of the order, which bounds private scalars; EC_GROUP_get_degree gives that of the
   field, which bounds coordinates. Use the one that matches the value being sized. */
OPENSSL_EXPORT int EC_GROUP_order_bits(const EC_GROUP *group);
OPENSSL_EXPORT int EC_GROUP_get_cofactor(const EC_GROUP *group, BIGNUM *cofactor, BN_CTX *ctx);
OPENSSL_EXPORT int EC_GROUP_get_curve_GFp(const EC_GROUP *group, BIGNUM *out_p, BIGNUM *out_a,
                                          BIGNUM *out_b, BN_CTX *ctx);
OPENSSL_EXPORT int EC_GROUP_get_curve_name(const EC_GROUP *group);
/* Round up to get the coordinate length in bytes: 521 bits need (521 + 7) / 8 = 66. */
OPENSSL_EXPORT unsigned EC_GROUP_get_degree(const EC_GROUP *group);
/* Maps 415 to "P-256", and gives null for a curve without a NIST name; EC_curve_nist2nid goes the
   other way. */
OPENSSL_EXPORT const char *EC_curve_nid2nist(int nid);
OPENSSL_EXPORT int EC_curve_nist2nid(const char *name);
OPENSSL_EXPORT void EC_GROUP_set_asn1_flag(EC_GROUP *group, int flag);
OPENSSL_EXPORT int EC_GROUP_get_asn1_flag(const EC_GROUP *group);
OPENSSL_EXPORT const EC_METHOD *EC_GROUP_method_of(const EC_GROUP *group);
OPENSSL_EXPORT int EC_METHOD_get_field_type(const EC_METHOD *meth);
OPENSSL_EXPORT void EC_GROUP_set_point_conversion_form(EC_GROUP *group,
                                                       point_conversion_form_t form);
OPENSSL_EXPORT point_conversion_form_t EC_GROUP_get_point_conversion_form(
    const EC_GROUP *group);
OPENSSL_EXPORT size_t EC_GROUP_set_seed(EC_GROUP *group, const unsigned char *p, size_t len);
OPENSSL_EXPORT unsigned char *EC_GROUP_get0_seed(const EC_GROUP *group);
OPENSSL_EXPORT size_t EC_GROUP_get_seed_len(const EC_GROUP *group);

/* Points. */
OPENSSL_EXPORT EC_POINT *EC_POINT_new(const EC_GROUP *group);
OPENSSL_EXPORT void EC_POINT_free(EC_POINT *point);
/* For points that are themselves secret, such as a shared Diffie-Hellman point: the memory is
   wiped before release. */
OPENSSL_EXPORT void EC_POINT_clear_free(EC_POINT *point);
/* Infinity has no affine coordinates, so the call fails for it; test with EC_POINT_is_at_infinity
   where that can occur. */
OPENSSL_EXPORT int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP *group,
                                                       const EC_POINT *point, BIGNUM *x,
                                                       BIGNUM *y, BN_CTX *ctx);
OPENSSL_EXPORT int EC_POINT_get_affine_coordinates(const EC_GROUP *group, const EC_POINT *point,
                                                   BIGNUM *x, BIGNUM *y, BN_CTX *ctx);
/* The pair has to satisfy the curve equation. Arithmetic on a point off the curve takes place in a
   different group, possibly a weak one, so the result must be checked before the point is used. */
OPENSSL_EXPORT int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP *group, EC_POINT *point,
                                                       const BIGNUM *x, const BIGNUM *y,
                                                       BN_CTX *ctx);
OPENSSL_EXPORT int EC_POINT_set_affine_coordinates(const EC_GROUP *group, EC_POINT *point,
                                                   const BIGNUM *x, const BIGNUM *y,
                                                   BN_CTX *ctx);

OPENSSL_EXPORT int EC_POINT_copy(EC_POINT *dest, const EC_POINT *src);
/* The group is passed separately because the copy has to be created for it; use the source point's
   own group. */
OPENSSL_EXPORT EC_POINT *EC_POINT_dup(const EC_POINT *src, const EC_GROUP *group);
OPENSSL_EXPORT int EC_POINT_set_to_infinity(const EC_GROUP *group, EC_POINT *point);
OPENSSL_EXPORT int EC_POINT_is_at_infinity(const EC_GROUP *group, const EC_POINT *point);
/* OpenSSL's convention is 1 for on the curve, 0 for off it and -1 for an error, so compare with 1. */
OPENSSL_EXPORT int EC_POINT_is_on_curve(const EC_GROUP *group, const EC_POINT *point,
                                        BN_CTX *ctx);
/* 0 equal, 1 different, -1 on error. */
OPENSSL_EXPORT int EC_POINT_cmp(const EC_GROUP *group, const EC_POINT *a, const EC_POINT *b,
                                BN_CTX *ctx);
OPENSSL_EXPORT int EC_POINT_add(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a,
                                const EC_POINT *b, BN_CTX *ctx);
OPENSSL_EXPORT int EC_POINT_dbl(const EC_GROUP *group, EC_POINT *r, const EC_POINT *a,
                                BN_CTX *ctx);
/* Works in place: (x, y) becomes (x, p - y). Adding the inverse therefore gives a subtraction. */
OPENSSL_EXPORT int EC_POINT_invert(const EC_GROUP *group, EC_POINT *a, BN_CTX *ctx);
/* r = g_scalar G + p_scalar p, either term optional (not both). */
OPENSSL_EXPORT int EC_POINT_mul(const EC_GROUP *group, EC_POINT *r, const BIGNUM *g_scalar,
                                const EC_POINT *p, const BIGNUM *p_scalar, BN_CTX *ctx);

/* Point octets: the single byte 0 for infinity, else a form byte and the coordinates. */
OPENSSL_EXPORT size_t EC_POINT_point2oct(const EC_GROUP *group, const EC_POINT *point,
                                         point_conversion_form_t form, uint8_t *buf,
                                         size_t len, BN_CTX *ctx);
/* Reads what EC_POINT_point2oct writes. The first byte gives the form and so the expected length;
   on P-256 that is 33 bytes after 2 or 3, and 65 after 4. */
OPENSSL_EXPORT int EC_POINT_oct2point(const EC_GROUP *group, EC_POINT *point,
                                      const uint8_t *buf, size_t len, BN_CTX *ctx);
/* An x on the curve normally has two roots, y and p - y. As p is odd, one is even and the other
   odd, so |y_bit| picks between them. An x without a root is not on the curve and is refused. */
OPENSSL_EXPORT int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP *group,
                                                           EC_POINT *point, const BIGNUM *x,
                                                           int y_bit, BN_CTX *ctx);
OPENSSL_EXPORT int EC_POINT_point2cbb(CBB *out, const EC_GROUP *group, const EC_POINT *point,
                                      point_conversion_form_t form, BN_CTX *ctx);
/* Reads the octets as one big-endian number. The form byte of a finite point is nonzero, so no
   leading zero is lost on the way back; infinity becomes 0. A null |ret| asks for a new number. */
OPENSSL_EXPORT BIGNUM *EC_POINT_point2bn(const EC_GROUP *group, const EC_POINT *point,
                                         point_conversion_form_t form, BIGNUM *ret,
                                         BN_CTX *ctx);
OPENSSL_EXPORT EC_POINT *EC_POINT_bn2point(const EC_GROUP *group, const BIGNUM *bn,
                                           EC_POINT *point, BN_CTX *ctx);

/* Curve parameters in DER: written as a named curve, read named or explicit (built-in
 * curves only). */
OPENSSL_EXPORT EC_GROUP *d2i_ECPKParameters(EC_GROUP **out, const uint8_t **inp, long len);
OPENSSL_EXPORT int i2d_ECPKParameters(const EC_GROUP *group, uint8_t **outp);
OPENSSL_EXPORT EC_GROUP *d2i_ECPKParameters_bio(BIO *bio, EC_GROUP **out);
/* Writes the same DER as i2d_ECPKParameters, to a stream instead of a buffer. */
OPENSSL_EXPORT int i2d_ECPKParameters_bio(BIO *bio, const EC_GROUP *group);
OPENSSL_EXPORT int ECPKParameters_print(BIO *bio, const EC_GROUP *group, int offset);

/* The built-in curves, listed. */
typedef struct {
  /* Can be passed to EC_GROUP_new_by_curve_name. */
  int nid;
  /* Description for display, owned by the library. */
  const char *comment;
} EC_builtin_curve;
typedef EC_builtin_curve EC_CURVE_LISTING;
/* Writes at most |max_num_curves| entries but returns the full count, so a first call with null
   and 0 tells how large an array to allocate. */
OPENSSL_EXPORT size_t EC_get_builtin_curves(EC_builtin_curve *out_curves, size_t max_num_curves);

#if defined(__cplusplus)
}
#endif

/* Reasons of library 15 (ERR_LIB_EC). EC_R_POINT_IS_NOT_ON_CURVE, for example, packs to
   0x0F000078, since 120 is 0x78. */
#define EC_R_BUFFER_TOO_SMALL 100
#define EC_R_COORDINATES_OUT_OF_RANGE 101
#define EC_R_D2I_ECPKPARAMETERS_FAILURE 102
#define EC_R_EC_GROUP_NEW_BY_NAME_FAILURE 103
#define EC_R_GROUP2PKPARAMETERS_FAILURE 104
#define EC_R_I2D_ECPKPARAMETERS_FAILURE 105
#define EC_R_INCOMPATIBLE_OBJECTS 106
#define EC_R_INVALID_COMPRESSED_POINT 107
#define EC_R_INVALID_COMPRESSION_BIT 108
#define EC_R_INVALID_ENCODING 109
#define EC_R_INVALID_FIELD 110
#define EC_R_INVALID_FORM 111
#define EC_R_INVALID_GROUP_ORDER 112
#define EC_R_INVALID_PRIVATE_KEY 113
#define EC_R_MISSING_PARAMETERS 114
#define EC_R_MISSING_PRIVATE_KEY 115
#define EC_R_NON_NAMED_CURVE 116
#define EC_R_NOT_INITIALIZED 117
#define EC_R_PKPARAMETERS2GROUP_FAILURE 118
#define EC_R_POINT_AT_INFINITY 119
#define EC_R_POINT_IS_NOT_ON_CURVE 120
#define EC_R_SLOT_FULL 121
#define EC_R_UNDEFINED_GENERATOR 122
#define EC_R_UNKNOWN_GROUP 123
#define EC_R_UNKNOWN_ORDER 124
#define EC_R_WRONG_ORDER 125
#define EC_R_BIGNUM_OUT_OF_RANGE 126
#define EC_R_WRONG_CURVE_PARAMETERS 127
#define EC_R_DECODE_ERROR 128
#define EC_R_ENCODE_ERROR 129
#define EC_R_GROUP_MISMATCH 130
#define EC_R_INVALID_COFACTOR 131
#define EC_R_PUBLIC_KEY_VALIDATION_FAILED 132
#define EC_R_INVALID_SCALAR 133

#endif
