#ifndef NVX_CAL_ECC_H
#define NVX_CAL_ECC_H

#include <nvx/cal/cal.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_der_decoder;

enum nvx_ecc_curve_name {
    NVX_CAL_ECDSA_P256 = 0,
    NVX_CAL_ECDSA_P384 = 1,
};

enum nvx_ecc_key_export_format {
    NVX_CAL_ECC_EXPORT_SEC1 = 0,
    NVX_CAL_ECC_EXPORT_PKCS8 = 1,
    NVX_CAL_ECC_EXPORT_SPKI = 2,
};

struct nvx_ecc_key_pair;

typedef void nvx_ecc_key_pair_destroy_fn(struct nvx_ecc_key_pair *key_pair);
typedef int nvx_ecc_key_pair_derive_public_key_fn(struct nvx_ecc_key_pair *key_pair);
typedef int nvx_ecc_key_pair_sign_message_fn(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    struct nvx_byte_buf *signature_output);
typedef int nvx_ecc_key_pair_verify_signature_fn(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    const struct nvx_byte_cursor *signature);
typedef size_t nvx_ecc_key_pair_signature_length_fn(const struct nvx_ecc_key_pair *key_pair);

struct nvx_ecc_key_pair_vtable {
    nvx_ecc_key_pair_destroy_fn *destroy;
    nvx_ecc_key_pair_derive_public_key_fn *derive_pub_key;
    nvx_ecc_key_pair_sign_message_fn *sign_message;
    nvx_ecc_key_pair_verify_signature_fn *verify_signature;
    nvx_ecc_key_pair_signature_length_fn *signature_length;
};

/*
 * A counted P-256 or P-384 key pair. The key buffer holds 04 || X || Y, then D when the pair has a private
 * scalar; the views point into it and are empty for the parts the pair lacks.
 */
struct nvx_ecc_key_pair {
    struct nvx_allocator *allocator;
    uint64_t ref_count; /* atomic */
    enum nvx_ecc_curve_name curve_name;
    struct nvx_byte_buf key_buf;
    struct nvx_byte_buf pub_x;
    struct nvx_byte_buf pub_y;
    struct nvx_byte_buf priv_d;
    const struct nvx_ecc_key_pair_vtable *vtable;
    void *impl;
};

NVX_COMMON_API int nvx_ecc_curve_name_from_oid(struct nvx_byte_cursor *oid, enum nvx_ecc_curve_name *curve_name);
NVX_COMMON_API int nvx_ecc_oid_from_curve_name(enum nvx_ecc_curve_name curve_name, struct nvx_byte_cursor *oid);
/* 32, 48, or 0 for an unknown curve. */
NVX_COMMON_API size_t nvx_ecc_key_coordinate_byte_size_from_curve_name(enum nvx_ecc_curve_name curve_name);

/* Constructors return a pair with one reference, or null with the error raised. */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_public_key(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *public_key_x,
    const struct nvx_byte_cursor *public_key_y);
/* A pair that can sign but has no public part. */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_private_key(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *priv_key);
/* SubjectPublicKeyInfo, PKCS#8 or SEC1 (RFC 5915) DER. */
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_from_asn1(
    struct nvx_allocator *allocator,
    const struct nvx_byte_cursor *encoded_keys);
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_new_generate_random(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name);
NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_new_from_hex_coordinates(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    struct nvx_byte_cursor pub_x_hex_cursor,
    struct nvx_byte_cursor pub_y_hex_cursor);

NVX_COMMON_API struct nvx_ecc_key_pair *nvx_ecc_key_pair_acquire(struct nvx_ecc_key_pair *key_pair);
/* Accepts null; the last release destroys the pair. */
NVX_COMMON_API void nvx_ecc_key_pair_release(struct nvx_ecc_key_pair *key_pair);

NVX_COMMON_API int nvx_ecc_key_pair_derive_public_key(struct nvx_ecc_key_pair *key_pair);
/* Signs a digest the caller computed; appends the DER signature (at most the signature length). */
NVX_COMMON_API int nvx_ecc_key_pair_sign_message(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    struct nvx_byte_buf *signature);
NVX_COMMON_API int nvx_ecc_key_pair_verify_signature(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    const struct nvx_byte_cursor *signature);
/* The largest DER signature: 72 for P-256, 104 for P-384. */
NVX_COMMON_API size_t nvx_ecc_key_pair_signature_length(const struct nvx_ecc_key_pair *key_pair);

NVX_COMMON_API void nvx_ecc_key_pair_get_public_key(
    const struct nvx_ecc_key_pair *key_pair,
    struct nvx_byte_cursor *pub_x,
    struct nvx_byte_cursor *pub_y);
NVX_COMMON_API void nvx_ecc_key_pair_get_private_key(
    const struct nvx_ecc_key_pair *key_pair,
    struct nvx_byte_cursor *private_d);

/* Appends the DER encoding in the format to output. */
NVX_COMMON_API int nvx_ecc_key_pair_export(
    const struct nvx_ecc_key_pair *key_pair,
    enum nvx_ecc_key_export_format format,
    struct nvx_byte_buf *output);

/* Reads a SubjectPublicKeyInfo, PKCS#8 or SEC1 key; the cursors point into the decoder's input. */
NVX_COMMON_API int nvx_der_decoder_load_ecc_key_pair(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *out_public_x_coor,
    struct nvx_byte_cursor *out_public_y_coor,
    struct nvx_byte_cursor *out_private_d,
    enum nvx_ecc_curve_name *out_curve_name);

/* r and s of a DER signature; the cursors point into the signature. */
NVX_COMMON_API int nvx_ecc_decode_signature_der_to_raw(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor signature,
    struct nvx_byte_cursor *out_r,
    struct nvx_byte_cursor *out_s);
/* Appends r then s, each left-padded with zeros to pad_to bytes. */
NVX_COMMON_API int nvx_ecc_decode_signature_der_to_raw_padded(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor signature,
    struct nvx_byte_buf *out_r_and_s,
    size_t pad_to);
NVX_COMMON_API int nvx_ecc_encode_signature_raw_to_der(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor r,
    struct nvx_byte_cursor s,
    struct nvx_byte_buf *out_signature);

NVX_EXTERN_C_END

#endif
