/*
 * Converts elliptic-curve keys and ECDSA signatures between DER and plain components for P-256 and
 * P-384, and passes signing, verification and key derivation on to a key pair's vtable. Key
 * reading walks the decoder's flat element list, trying a public key, then PKCS#8, then SEC1, and
 * hands back cursors into the caller's input. Export builds the structure in an encoder and
 * appends the result to the output before the encoder is destroyed. A key pair holds its
 * components in one buffer, and an empty pub_x or priv_d means that half of the key is absent.
 */
#include <nvx/cal/ecc.h>

#include <nvx/cal/der.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/encoding.h>

#include "ecc_private.h"

/* The identifiers are stored as content octets only, without tag and length, which is the form
   nvx_der_decoder_tlv_blob returns and nvx_der_encoder_write_object_identifier expects. */
static uint8_t s_ecc_p256_oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
static uint8_t s_ecc_p384_oid[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
static uint8_t s_ec_public_key_oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
/* Has the same bytes as s_ec_public_key_oid, which is why s_write_algorithm can use that one for
   private keys too and s_load_pkcs8 still accepts the result. */
static uint8_t s_ec_private_key_oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
static uint8_t s_export_sec1_ver_one[] = {0x01};
static uint8_t s_export_pkcs8_ver_zero[] = {0x00};

/* Must hold the largest export. For P-384 that is PKCS#8 with a public part: 3 octets of version,
   18 of algorithm, 161 for the wrapped SEC1 key and 3 of outer header, 185 in all. */
#define ECC_EXPORT_CAPACITY 256
#define ECC_MAX_PAD 256

/* A NULL argument ends in the same error as an identifier that is not known. curve_name is written
   only on success. */
int nvx_ecc_curve_name_from_oid(struct nvx_byte_cursor *oid, enum nvx_ecc_curve_name *curve_name) {
    if (oid != NULL && curve_name != NULL) {
        if (nvx_byte_cursor_eq(oid, &(struct nvx_byte_cursor){.ptr = s_ecc_p256_oid, .len = sizeof(s_ecc_p256_oid)})) {
            *curve_name = NVX_CAL_ECDSA_P256;
            return NVX_OP_SUCCESS;
        }
        if (nvx_byte_cursor_eq(oid, &(struct nvx_byte_cursor){.ptr = s_ecc_p384_oid, .len = sizeof(s_ecc_p384_oid)})) {
            *curve_name = NVX_CAL_ECDSA_P384;
            return NVX_OP_SUCCESS;
        }
    }
    return nvx_raise_error(NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER);
}

/* The cursor refers to a static array, so it stays valid and needs no release. */
int nvx_ecc_oid_from_curve_name(enum nvx_ecc_curve_name curve_name, struct nvx_byte_cursor *oid) {
    switch (curve_name) {
        case NVX_CAL_ECDSA_P256:
            *oid = nvx_byte_cursor_from_array(s_ecc_p256_oid, sizeof(s_ecc_p256_oid));
            return NVX_OP_SUCCESS;
        case NVX_CAL_ECDSA_P384:
            *oid = nvx_byte_cursor_from_array(s_ecc_p384_oid, sizeof(s_ecc_p384_oid));
            return NVX_OP_SUCCESS;
        default:
            return nvx_raise_error(NVX_ERROR_CAL_UNSUPPORTED_ALGORITHM);
    }
}

size_t nvx_ecc_key_coordinate_byte_size_from_curve_name(enum nvx_ecc_curve_name curve_name) {
    switch (curve_name) {
        case NVX_CAL_ECDSA_P256:
            return 32;
        case NVX_CAL_ECDSA_P384:
            return 48;
        default:
            /* Zero marks an unknown curve; nvx_ecc_key_pair_build_key_buffer tests for it before
               sizing its buffer. */
            return 0;
    }
}

/* Lays the key out as 04, X, Y, D in a single allocation. For P-256 these start at offsets 0, 1,
   33 and 65, 97 octets in total. key_pair->allocator must be set beforehand. */
int nvx_ecc_key_pair_build_key_buffer(
    struct nvx_ecc_key_pair *key_pair,
    enum nvx_ecc_curve_name curve_name,
    const struct nvx_byte_cursor *x,
    const struct nvx_byte_cursor *y,
    const struct nvx_byte_cursor *d) {
    size_t size = nvx_ecc_key_coordinate_byte_size_from_curve_name(curve_name);
    /* The point counts only if both coordinates are there; one alone is treated as no point. */
    bool has_point = x != NULL && y != NULL && x->len > 0 && y->len > 0;
    bool has_d = d != NULL && d->len > 0;
    /* Refuses an unknown curve, a component that is not exactly the curve's size, and a call that
       supplies neither a point nor a private value. Nothing has been allocated yet. */
    if (size == 0 || (has_point && (x->len != size || y->len != size)) || (has_d && d->len != size) ||
        (!has_point && !has_d)) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (nvx_byte_buf_init(&key_pair->key_buf, key_pair->allocator, 3 * size + 1)) {
        return NVX_OP_ERR;
    }
    key_pair->curve_name = curve_name;
    nvx_byte_buf_write_u8(&key_pair->key_buf, 0x04);
    if (has_point) {
        nvx_byte_buf_write_from_whole_cursor(&key_pair->key_buf, *x);
        nvx_byte_buf_write_from_whole_cursor(&key_pair->key_buf, *y);
        /* The three component buffers are views into key_buf and not allocations of their own, so
           they become invalid when key_buf is released. */
        key_pair->pub_x = nvx_byte_buf_from_array(key_pair->key_buf.buffer + 1, size);
        key_pair->pub_y = nvx_byte_buf_from_array(key_pair->key_buf.buffer + 1 + size, size);
    } else {
        /* Fills the gap so that D keeps its offset. pub_x and pub_y are not set here, and their
           length, not these zeros, is what tells whether a public key exists. */
        nvx_byte_buf_write_u8_n(&key_pair->key_buf, 0x00, 2 * size);
    }
    if (has_d) {
        nvx_byte_buf_write_from_whole_cursor(&key_pair->key_buf, *d);
        key_pair->priv_d = nvx_byte_buf_from_array(key_pair->key_buf.buffer + 1 + 2 * size, size);
    }
    return NVX_OP_SUCCESS;
}

struct nvx_ecc_key_pair *nvx_ecc_key_pair_acquire(struct nvx_ecc_key_pair *key_pair) {
    if (key_pair != NULL) {
        /* Relaxed order is enough because the caller already holds a reference, so the object
           cannot disappear during the increment. */
        __atomic_fetch_add(&key_pair->ref_count, 1, __ATOMIC_RELAXED);
    }
    return key_pair;
}

void nvx_ecc_key_pair_release(struct nvx_ecc_key_pair *key_pair) {
    /* The subtraction returns the new count, so exactly one caller sees 0 and destroys the key.
       Acquire-release order makes the other holders' earlier writes visible to it first. */
    if (key_pair != NULL && __atomic_sub_fetch(&key_pair->ref_count, 1, __ATOMIC_ACQ_REL) == 0) {
        NVX_FATAL_ASSERT_TEXT_(
            key_pair->vtable->destroy,
            "key_pair->vtable->destroy && \"ECC KEY PAIR destroy function must be included on the vtable\"");
        key_pair->vtable->destroy(key_pair);
    }
}

/* This and the calls below dispatch through the key pair's vtable. A missing entry is a
   programming error and stops the program instead of returning a failure. */
int nvx_ecc_key_pair_derive_public_key(struct nvx_ecc_key_pair *key_pair) {
    NVX_FATAL_ASSERT_TEXT_(
        key_pair->vtable->derive_pub_key,
        "key_pair->vtable->derive_pub_key && \"ECC KEY PAIR derive public key must be included on the vtable\"");
    return key_pair->vtable->derive_pub_key(key_pair);
}

int nvx_ecc_key_pair_sign_message(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    struct nvx_byte_buf *signature) {
    NVX_FATAL_ASSERT_TEXT_(
        key_pair->vtable->sign_message,
        "key_pair->vtable->sign_message && \"ECC KEY PAIR sign message must be included on the vtable\"");
    return key_pair->vtable->sign_message(key_pair, message, signature);
}

int nvx_ecc_key_pair_verify_signature(
    const struct nvx_ecc_key_pair *key_pair,
    const struct nvx_byte_cursor *message,
    const struct nvx_byte_cursor *signature) {
    NVX_FATAL_ASSERT_TEXT_(
        key_pair->vtable->verify_signature,
        "key_pair->vtable->verify_signature && \"ECC KEY PAIR verify signature must be included on the vtable\"");
    return key_pair->vtable->verify_signature(key_pair, message, signature);
}

size_t nvx_ecc_key_pair_signature_length(const struct nvx_ecc_key_pair *key_pair) {
    NVX_FATAL_ASSERT_TEXT_(
        key_pair->vtable->signature_length,
        "key_pair->vtable->signature_length && \"ECC KEY PAIR signature length must be included on the vtable\"");
    return key_pair->vtable->signature_length(key_pair);
}

/* The cursors borrow the key pair's memory, so the caller must hold a reference while using them.
   They are empty if the key has no public part. */
void nvx_ecc_key_pair_get_public_key(
    const struct nvx_ecc_key_pair *key_pair,
    struct nvx_byte_cursor *pub_x,
    struct nvx_byte_cursor *pub_y) {
    *pub_x = nvx_byte_cursor_from_buf(&key_pair->pub_x);
    *pub_y = nvx_byte_cursor_from_buf(&key_pair->pub_y);
}

void nvx_ecc_key_pair_get_private_key(const struct nvx_ecc_key_pair *key_pair, struct nvx_byte_cursor *private_d) {
    *private_d = nvx_byte_cursor_from_buf(&key_pair->priv_d);
}

struct nvx_ecc_key_pair *nvx_ecc_key_new_from_hex_coordinates(
    struct nvx_allocator *allocator,
    enum nvx_ecc_curve_name curve_name,
    struct nvx_byte_cursor pub_x_hex_cursor,
    struct nvx_byte_cursor pub_y_hex_cursor) {
    struct nvx_byte_buf x;
    struct nvx_byte_buf y;
    struct nvx_ecc_key_pair *key_pair = NULL;
    /* Two digits make one octet, and the extra one covers odd counts and empty text: 63 digits get
       63 / 2 + 1 = 32 octets. */
    if (nvx_byte_buf_init(&x, allocator, pub_x_hex_cursor.len / 2 + 1)) {
        return NULL;
    }
    if (nvx_byte_buf_init(&y, allocator, pub_y_hex_cursor.len / 2 + 1)) {
        nvx_byte_buf_clean_up(&x);
        return NULL;
    }
    /* The key is created only if both decodes succeed; otherwise key_pair stays NULL, and that is
       what the caller receives. */
    if (nvx_hex_decode(&pub_x_hex_cursor, &x) == NVX_OP_SUCCESS &&
        nvx_hex_decode(&pub_y_hex_cursor, &y) == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor x_cursor = nvx_byte_cursor_from_buf(&x);
        struct nvx_byte_cursor y_cursor = nvx_byte_cursor_from_buf(&y);
        key_pair = nvx_ecc_key_pair_new_from_public_key(allocator, curve_name, &x_cursor, &y_cursor);
    }
    nvx_byte_buf_clean_up(&x);
    nvx_byte_buf_clean_up(&y);
    return key_pair;
}

/* ---- DER key reader ---- */

static bool s_next_is(struct nvx_der_decoder *decoder, int type) {
    /* Advances even when the type does not match, so a caller cannot test the same element for a
       second type by calling again. The checks chained with || rely on this: each call looks at
       the next element, and the first mismatch ends the walk. */
    return nvx_der_decoder_next(decoder) && (int)nvx_der_decoder_tlv_type(decoder) == type;
}

static bool s_integer_is(struct nvx_der_decoder *decoder, uint8_t value) {
    struct nvx_byte_cursor blob;
    /* Works for 0 as well, since the parser leaves a lone zero octet in place. A version stored in
       more than one octet does not match. */
    return nvx_der_decoder_tlv_blob(decoder, &blob) == NVX_OP_SUCCESS && blob.len == 1 && blob.ptr[0] == value;
}

static int s_curve_of_oid(struct nvx_der_decoder *decoder, enum nvx_ecc_curve_name *curve) {
    struct nvx_byte_cursor oid;
    if (nvx_der_decoder_tlv_blob(decoder, &oid)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    return nvx_ecc_curve_name_from_oid(&oid, curve);
}

/* A point 04 || X || Y of the curve: splits it, or fails. */
static int s_split_point(
    struct nvx_byte_cursor point,
    enum nvx_ecc_curve_name curve,
    struct nvx_byte_cursor *x,
    struct nvx_byte_cursor *y) {
    size_t size = nvx_ecc_key_coordinate_byte_size_from_curve_name(curve);
    /* Both coordinates have to be full size: 65 octets for P-256 and 97 for P-384. */
    if (point.len != 2 * size + 1) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    *x = nvx_byte_cursor_from_array(point.ptr + 1, size);
    *y = nvx_byte_cursor_from_array(point.ptr + 1 + size, size);
    return NVX_OP_SUCCESS;
}

/* What s_read_sec1 found, before it is checked against a curve. The cursors point into the
   decoder's input, and an empty point means that the key had none. */
struct sec1_key {
    struct nvx_byte_cursor d;
    struct nvx_byte_cursor point;
    bool has_curve;
    enum nvx_ecc_curve_name curve;
};

static int s_read_sec1(struct nvx_der_decoder *decoder, struct sec1_key *key) {
    /* Leaves has_curve false and the point empty, which is how the optional parts are reported as
       absent. */
    NVX_ZERO_STRUCT(*key);
    if (!s_next_is(decoder, NVX_DER_SEQUENCE) || !s_next_is(decoder, NVX_DER_INTEGER)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    /* SEC1 keys carry version 1 and PKCS#8 keys version 0, so this also tells the two apart, as
       both start with a SEQUENCE and an INTEGER. */
    if (!s_integer_is(decoder, 1)) {
        return nvx_raise_error(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT);
    }
    if (!s_next_is(decoder, NVX_DER_OCTET_STRING) || nvx_der_decoder_tlv_string(decoder, &key->d)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    /* The optional parts follow in the flat list, each tag directly before its contents, so one
       further step reaches the identifier or the point. Elements with other tags are passed over. */
    while (nvx_der_decoder_next(decoder)) {
        int type = (int)nvx_der_decoder_tlv_type(decoder);
        /* With number 0 this is tag 0xA0, which wraps the curve identifier; number 1 below is
           0xA1, which wraps the public point. */
        if (type == (NVX_DER_CLASS_CONTEXT | NVX_DER_FORM_CONSTRUCTED | 0)) {
            if (!s_next_is(decoder, NVX_DER_OBJECT_IDENTIFIER)) {
                return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
            }
            if (s_curve_of_oid(decoder, &key->curve)) {
                return NVX_OP_ERR;
            }
            key->has_curve = true;
        } else if (type == (NVX_DER_CLASS_CONTEXT | NVX_DER_FORM_CONSTRUCTED | 1)) {
            if (!s_next_is(decoder, NVX_DER_BIT_STRING) || nvx_der_decoder_tlv_string(decoder, &key->point)) {
                return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
            }
        }
    }
    return NVX_OP_SUCCESS;
}

/* The SEC1 key's D and optional point checked against the curve. */
static int s_take_sec1(
    const struct sec1_key *key,
    enum nvx_ecc_curve_name curve,
    struct nvx_byte_cursor *x,
    struct nvx_byte_cursor *y,
    struct nvx_byte_cursor *d) {
    /* The private value must have the full size with its leading zeros, 32 octets for P-256 and 48
       for P-384. */
    if (key->d.len != nvx_ecc_key_coordinate_byte_size_from_curve_name(curve)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    /* Without a point, x and y are left alone, so they keep the empty state that
       nvx_der_decoder_load_ecc_key_pair gave them. */
    if (key->point.len > 0 && s_split_point(key->point, curve, x, y)) {
        return NVX_OP_ERR;
    }
    *d = key->d;
    return NVX_OP_SUCCESS;
}

/* Expects a SEQUENCE holding an algorithm SEQUENCE (key type, then curve) followed by the point.
   Private keys fail at the second step, where they have an INTEGER, and the caller goes on to the
   other formats. */
static int s_load_spki(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *x,
    struct nvx_byte_cursor *y,
    enum nvx_ecc_curve_name *curve) {
    struct nvx_byte_cursor oid;
    if (!s_next_is(decoder, NVX_DER_SEQUENCE) || !s_next_is(decoder, NVX_DER_SEQUENCE) ||
        !s_next_is(decoder, NVX_DER_OBJECT_IDENTIFIER) || nvx_der_decoder_tlv_blob(decoder, &oid)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (!nvx_byte_cursor_eq(&oid, &(struct nvx_byte_cursor){.ptr = s_ec_public_key_oid, .len = sizeof(s_ec_public_key_oid)})) {
        return nvx_raise_error(NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER);
    }
    if (!s_next_is(decoder, NVX_DER_OBJECT_IDENTIFIER)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (s_curve_of_oid(decoder, curve)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor point;
    /* Takes the point from either string type. For a BIT STRING the decoder has already dropped
       the leading octet, so the same size check serves both. */
    if (!nvx_der_decoder_next(decoder) ||
        (nvx_der_decoder_tlv_type(decoder) != NVX_DER_BIT_STRING &&
         nvx_der_decoder_tlv_type(decoder) != NVX_DER_OCTET_STRING) ||
        nvx_der_decoder_tlv_string(decoder, &point)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (point.len == 0) {
        return NVX_OP_SUCCESS;
    }
    return s_split_point(point, *curve, x, y);
}

/* Reads version 0 and the algorithm with its curve, then an OCTET STRING whose contents are a
   complete SEC1 key and need a decoder of their own. */
static int s_load_pkcs8(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *x,
    struct nvx_byte_cursor *y,
    struct nvx_byte_cursor *d,
    enum nvx_ecc_curve_name *curve) {
    if (!s_next_is(decoder, NVX_DER_SEQUENCE) || !s_next_is(decoder, NVX_DER_INTEGER)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (!s_integer_is(decoder, 0)) {
        return nvx_raise_error(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT);
    }
    struct nvx_byte_cursor oid;
    if (!s_next_is(decoder, NVX_DER_SEQUENCE) || !s_next_is(decoder, NVX_DER_OBJECT_IDENTIFIER) ||
        nvx_der_decoder_tlv_blob(decoder, &oid)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (!nvx_byte_cursor_eq(&oid, &(struct nvx_byte_cursor){.ptr = s_ec_private_key_oid, .len = sizeof(s_ec_private_key_oid)})) {
        return nvx_raise_error(NVX_ERROR_CAL_UNKNOWN_OBJECT_IDENTIFIER);
    }
    if (!s_next_is(decoder, NVX_DER_OBJECT_IDENTIFIER)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    if (s_curve_of_oid(decoder, curve)) {
        return NVX_OP_ERR;
    }
    if (!s_next_is(decoder, NVX_DER_OCTET_STRING)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    struct nvx_der_decoder *inner = nvx_der_decoder_nested_tlv_decoder(decoder);
    if (inner == NULL) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    struct sec1_key key;
    int result = s_read_sec1(inner, &key);
    /* Can go before key is used, because its cursors point into the original input and not into
       the inner decoder. */
    nvx_der_decoder_destroy(inner);
    if (result) {
        return NVX_OP_ERR;
    }
    /* The inner key may leave the curve out, as s_write_sec1 does for PKCS#8. If it is repeated it
       must match the outer one. */
    if (key.has_curve && key.curve != *curve) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    return s_take_sec1(&key, *curve, x, y, d);
}

static int s_load_sec1(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *x,
    struct nvx_byte_cursor *y,
    struct nvx_byte_cursor *d,
    enum nvx_ecc_curve_name *curve) {
    struct sec1_key key;
    if (s_read_sec1(decoder, &key)) {
        return NVX_OP_ERR;
    }
    /* Standing alone, a SEC1 key has no other place that names its curve, so the parameters that
       PKCS#8 may omit are required here. */
    if (!key.has_curve) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    *curve = key.curve;
    return s_take_sec1(&key, key.curve, x, y, d);
}

/* Tries the three formats in turn. The output cursors point into the decoder's input and not into
   the decoder, and an empty one means that component was not in the key. out_curve_name has a
   meaning only on success. */
int nvx_der_decoder_load_ecc_key_pair(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *out_public_x_coor,
    struct nvx_byte_cursor *out_public_y_coor,
    struct nvx_byte_cursor *out_private_d,
    enum nvx_ecc_curve_name *out_curve_name) {
    NVX_ZERO_STRUCT(*out_public_x_coor);
    NVX_ZERO_STRUCT(*out_public_y_coor);
    NVX_ZERO_STRUCT(*out_private_d);

    /* Each attempt walks the list from the start, so the position left by the one before has to be
       undone. */
    nvx_der_decoder_reset(decoder);
    if (s_load_spki(decoder, out_public_x_coor, out_public_y_coor, out_curve_name) == NVX_OP_SUCCESS) {
        return NVX_OP_SUCCESS;
    }
    /* A failed attempt may have filled some outputs already, and the next format must not inherit
       them. */
    NVX_ZERO_STRUCT(*out_public_x_coor);
    NVX_ZERO_STRUCT(*out_public_y_coor);
    nvx_der_decoder_reset(decoder);
    if (s_load_pkcs8(decoder, out_public_x_coor, out_public_y_coor, out_private_d, out_curve_name) ==
        NVX_OP_SUCCESS) {
        return NVX_OP_SUCCESS;
    }
    NVX_ZERO_STRUCT(*out_public_x_coor);
    NVX_ZERO_STRUCT(*out_public_y_coor);
    NVX_ZERO_STRUCT(*out_private_d);
    nvx_der_decoder_reset(decoder);
    if (s_load_sec1(decoder, out_public_x_coor, out_public_y_coor, out_private_d, out_curve_name) ==
        NVX_OP_SUCCESS) {
        return NVX_OP_SUCCESS;
    }
    NVX_ZERO_STRUCT(*out_public_x_coor);
    NVX_ZERO_STRUCT(*out_public_y_coor);
    NVX_ZERO_STRUCT(*out_private_d);
    /* Replaces whatever error the last attempt raised, so callers get one error for input that
       fits none of the formats. */
    return nvx_raise_error(NVX_ERROR_CAL_UNSUPPORTED_KEY_FORMAT);
}

/* ---- Export ---- */

static int s_write_padded_point(
    struct nvx_der_encoder *encoder,
    const struct nvx_ecc_key_pair *key_pair,
    size_t size) {
    /* Sized for P-384, the larger curve, and zeroed after the first octet, so the padding needs no
       code of its own. */
    uint8_t point[1 + 2 * 48] = {0x04};
    /* Coordinates shorter than the curve's size are left-padded with zeros. */
    memcpy(point + 1 + size - key_pair->pub_x.len, key_pair->pub_x.buffer, key_pair->pub_x.len);
    /* Each coordinate is aligned to the end of its field. With P-256 and a 31-octet Y, the copy
       starts at 1 + 64 - 31 = 34 and offset 33 stays zero. */
    memcpy(point + 1 + 2 * size - key_pair->pub_y.len, key_pair->pub_y.buffer, key_pair->pub_y.len);
    return nvx_der_encoder_write_bit_string(encoder, nvx_byte_cursor_from_array(point, 1 + 2 * size));
}

/*
 * ECPrivateKey; the [0] parameters only when with_curve. A key without public part leaves out [1] altogether:
 * an all-zero point is not a point, and readers refuse it.
 */
static int s_write_sec1(
    struct nvx_der_encoder *encoder,
    const struct nvx_ecc_key_pair *key_pair,
    struct nvx_byte_cursor curve_oid,
    size_t size,
    bool with_curve) {
    /* The || chains stop at the first failure and may leave containers open. That is allowed
       because the callers then destroy the encoder, which releases them. */
    if (nvx_der_encoder_begin_sequence(encoder) ||
        nvx_der_encoder_write_unsigned_integer(
            encoder, nvx_byte_cursor_from_array(s_export_sec1_ver_one, sizeof(s_export_sec1_ver_one))) ||
        nvx_der_encoder_write_octet_string(encoder, nvx_byte_cursor_from_buf(&key_pair->priv_d))) {
        return NVX_OP_ERR;
    }
    /* PKCS#8 passes false because its algorithm part already names the curve. */
    if (with_curve && (nvx_der_encoder_begin_context_aware_tag(encoder, true, 0) ||
                       nvx_der_encoder_write_object_identifier(encoder, curve_oid) ||
                       nvx_der_encoder_end_context_aware_tag(encoder))) {
        return NVX_OP_ERR;
    }
    if (key_pair->pub_x.len > 0 && (nvx_der_encoder_begin_context_aware_tag(encoder, true, 1) ||
                                    s_write_padded_point(encoder, key_pair, size) ||
                                    nvx_der_encoder_end_context_aware_tag(encoder))) {
        return NVX_OP_ERR;
    }
    return nvx_der_encoder_end_sequence(encoder);
}

/* Writes the key type and then the curve, the order in which s_load_spki and s_load_pkcs8 read
   them back. */
static int s_write_algorithm(struct nvx_der_encoder *encoder, struct nvx_byte_cursor curve_oid) {
    if (nvx_der_encoder_begin_sequence(encoder) ||
        nvx_der_encoder_write_object_identifier(
            encoder, nvx_byte_cursor_from_array(s_ec_public_key_oid, sizeof(s_ec_public_key_oid))) ||
        nvx_der_encoder_write_object_identifier(encoder, curve_oid) || nvx_der_encoder_end_sequence(encoder)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_append_contents(struct nvx_der_encoder *encoder, struct nvx_byte_buf *output) {
    struct nvx_byte_cursor contents;
    if (nvx_der_encoder_get_contents(encoder, &contents)) {
        return NVX_OP_ERR;
    }
    /* The contents still lie in the encoder's storage, so the append has to be finished before the
       caller destroys the encoder. */
    return nvx_byte_buf_append_dynamic_secure(output, &contents);
}

int nvx_ecc_key_pair_export(
    const struct nvx_ecc_key_pair *key_pair,
    enum nvx_ecc_key_export_format format,
    struct nvx_byte_buf *output) {
    if (key_pair == NULL || output == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (format != NVX_CAL_ECC_EXPORT_SEC1 && format != NVX_CAL_ECC_EXPORT_PKCS8 &&
        format != NVX_CAL_ECC_EXPORT_SPKI) {
        return nvx_raise_error(NVX_ERROR_UNSUPPORTED_OPERATION);
    }
    struct nvx_byte_cursor curve_oid;
    if (nvx_ecc_oid_from_curve_name(key_pair->curve_name, &curve_oid)) {
        return NVX_OP_ERR;
    }
    size_t size = nvx_ecc_key_coordinate_byte_size_from_curve_name(key_pair->curve_name);
    /* A public export needs the public part and the other two need the private value. Checking
       here avoids writing an empty component into a structure that would otherwise look complete. */
    if (format == NVX_CAL_ECC_EXPORT_SPKI ? key_pair->pub_x.len == 0 : key_pair->priv_d.len == 0) {
        return nvx_raise_error(NVX_ERROR_CAL_MISSING_REQUIRED_KEY_COMPONENT);
    }

    struct nvx_der_encoder *encoder = nvx_der_encoder_new(key_pair->allocator, ECC_EXPORT_CAPACITY);
    if (encoder == NULL) {
        return NVX_OP_ERR;
    }
    /* Starts as a failure and changes only when the last step succeeds, so each path can fall
       through to the clean-up. */
    int result = NVX_OP_ERR;
    switch (format) {
        case NVX_CAL_ECC_EXPORT_SEC1:
            if (s_write_sec1(encoder, key_pair, curve_oid, size, true) == NVX_OP_SUCCESS) {
                result = s_append_contents(encoder, output);
            }
            break;
        case NVX_CAL_ECC_EXPORT_PKCS8: {
            /* The SEC1 key is completed in a second encoder, because it goes into the outer
               structure as the contents of an OCTET STRING. */
            struct nvx_der_encoder *inner = nvx_der_encoder_new(key_pair->allocator, ECC_EXPORT_CAPACITY);
            struct nvx_byte_cursor sec1;
            if (inner != NULL && s_write_sec1(inner, key_pair, curve_oid, size, false) == NVX_OP_SUCCESS &&
                nvx_der_encoder_get_contents(inner, &sec1) == NVX_OP_SUCCESS &&
                nvx_der_encoder_begin_sequence(encoder) == NVX_OP_SUCCESS &&
                nvx_der_encoder_write_unsigned_integer(
                    encoder, nvx_byte_cursor_from_array(s_export_pkcs8_ver_zero, sizeof(s_export_pkcs8_ver_zero))) ==
                    NVX_OP_SUCCESS &&
                s_write_algorithm(encoder, curve_oid) == NVX_OP_SUCCESS &&
                nvx_der_encoder_write_octet_string(encoder, sec1) == NVX_OP_SUCCESS &&
                nvx_der_encoder_end_sequence(encoder) == NVX_OP_SUCCESS) {
                result = s_append_contents(encoder, output);
            }
            /* Must follow the chain above, since sec1 points into this encoder's storage. It may
               be NULL here if creation failed. */
            nvx_der_encoder_destroy(inner);
            break;
        }
        case NVX_CAL_ECC_EXPORT_SPKI:
            if (nvx_der_encoder_begin_sequence(encoder) == NVX_OP_SUCCESS &&
                s_write_algorithm(encoder, curve_oid) == NVX_OP_SUCCESS &&
                s_write_padded_point(encoder, key_pair, size) == NVX_OP_SUCCESS &&
                nvx_der_encoder_end_sequence(encoder) == NVX_OP_SUCCESS) {
                result = s_append_contents(encoder, output);
            }
            break;
    }
    /* Also wipes the encoded private key, both in the storage and in containers that a failed step
       left open. */
    nvx_der_encoder_destroy(encoder);
    return result;
}

/* ---- Signature conversions ---- */

static int s_read_signature(
    struct nvx_der_decoder *decoder,
    struct nvx_byte_cursor *r,
    struct nvx_byte_cursor *s) {
    /* Expects a SEQUENCE with r and then s. The values come without a sign octet, so an r stored
       in 33 octets as 00 80 ... is returned as 32. */
    if (!s_next_is(decoder, NVX_DER_SEQUENCE) || !s_next_is(decoder, NVX_DER_INTEGER) ||
        nvx_der_decoder_tlv_unsigned_integer(decoder, r) || !s_next_is(decoder, NVX_DER_INTEGER) ||
        nvx_der_decoder_tlv_unsigned_integer(decoder, s)) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    return NVX_OP_SUCCESS;
}

/* The results point into signature, so those bytes must outlive them. Their length varies with the
   value, and nvx_ecc_decode_signature_der_to_raw_padded is the variant with fixed widths. */
int nvx_ecc_decode_signature_der_to_raw(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor signature,
    struct nvx_byte_cursor *out_r,
    struct nvx_byte_cursor *out_s) {
    if (allocator == NULL || out_r == NULL || out_s == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_der_decoder *decoder = nvx_der_decoder_new(allocator, signature);
    if (decoder == NULL) {
        return nvx_raise_error(NVX_ERROR_CAL_MALFORMED_ASN1_ENCOUNTERED);
    }
    int result = s_read_signature(decoder, out_r, out_s);
    /* The cursors remain usable after this, because the decoder owns only its element list. */
    nvx_der_decoder_destroy(decoder);
    return result;
}

/* Appends r and s, each filled up with zeros on the left to pad_to octets. With pad_to 32, a
   31-octet r becomes one zero and then r, and s starts 32 octets after the beginning of r. */
int nvx_ecc_decode_signature_der_to_raw_padded(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor signature,
    struct nvx_byte_buf *out_r_and_s,
    size_t pad_to) {
    if (out_r_and_s == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_byte_cursor r;
    struct nvx_byte_cursor s;
    if (nvx_ecc_decode_signature_der_to_raw(allocator, signature, &r, &s)) {
        return NVX_OP_ERR;
    }
    /* The upper limit keeps 2 * pad_to from overflowing below, and the other two tests keep the
       padding subtractions from going below zero. */
    if (pad_to > ECC_MAX_PAD || r.len > pad_to || s.len > pad_to) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    /* Checked ahead of the first write, so a buffer that is too small stays unchanged. */
    if (out_r_and_s->capacity - out_r_and_s->len < 2 * pad_to) {
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    size_t start = out_r_and_s->len;
    if (!nvx_byte_buf_write_u8_n(out_r_and_s, 0x00, pad_to - r.len) ||
        !nvx_byte_buf_write_from_whole_cursor(out_r_and_s, r) ||
        !nvx_byte_buf_write_u8_n(out_r_and_s, 0x00, pad_to - s.len) ||
        !nvx_byte_buf_write_from_whole_cursor(out_r_and_s, s)) {
        /* Takes back a partly written pair, so the buffer's length never covers half a signature. */
        out_r_and_s->len = start;
        return nvx_raise_error(NVX_ERROR_INVALID_BUFFER_SIZE);
    }
    return NVX_OP_SUCCESS;
}

static struct nvx_byte_cursor s_strip_leading_zeros(struct nvx_byte_cursor value) {
    /* A value made up of zeros only ends up empty, which the integer writer encodes as 02 01 00. */
    while (value.len > 0 && value.ptr[0] == 0x00) {
        nvx_byte_cursor_advance(&value, 1);
    }
    return value;
}

int nvx_ecc_encode_signature_raw_to_der(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor r,
    struct nvx_byte_cursor s,
    struct nvx_byte_buf *out_signature) {
    /* A buffer without free room is refused at once, since its remaining space becomes the
       encoder's capacity. */
    if (allocator == NULL || out_signature == NULL || out_signature->capacity == out_signature->len) {
        return nvx_raise_error(NVX_ERROR_UNKNOWN);
    }
    /* Limiting the encoder to the free room makes an oversized signature fail during encoding,
       before out_signature has been touched. */
    struct nvx_der_encoder *encoder = nvx_der_encoder_new(allocator, out_signature->capacity - out_signature->len);
    if (encoder == NULL) {
        return nvx_raise_error(NVX_ERROR_UNKNOWN);
    }
    struct nvx_byte_cursor contents;
    int result = NVX_OP_ERR;
    if (nvx_der_encoder_begin_sequence(encoder) == NVX_OP_SUCCESS &&
        nvx_der_encoder_write_unsigned_integer(encoder, s_strip_leading_zeros(r)) == NVX_OP_SUCCESS &&
        nvx_der_encoder_write_unsigned_integer(encoder, s_strip_leading_zeros(s)) == NVX_OP_SUCCESS &&
        nvx_der_encoder_end_sequence(encoder) == NVX_OP_SUCCESS &&
        nvx_der_encoder_get_contents(encoder, &contents) == NVX_OP_SUCCESS &&
        nvx_byte_buf_write_from_whole_cursor(out_signature, contents)) {
        result = NVX_OP_SUCCESS;
    }
    nvx_der_encoder_destroy(encoder);
    /* Every failure after the encoder was created is reported as this one error, replacing the
       more exact one raised by the step that failed. */
    return result == NVX_OP_SUCCESS ? result : nvx_raise_error(NVX_ERROR_UNKNOWN);
}
