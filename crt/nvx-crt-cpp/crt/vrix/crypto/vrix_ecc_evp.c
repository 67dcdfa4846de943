/*
 * Carries out the elliptic curve key exchange of a TLS handshake on top of the crypto library's
 * EVP_PKEY calls. A negotiation step picks a curve record from the local preference list and
 * stores it in a vrix_ecc_evp_params, which then also holds one key for that curve. The server
 * side generates a key and writes its parameters; the client side reads the raw bytes, parses them
 * into a key, makes its own key pair and sends back its point. Both sides end in one shared
 * routine that checks the peer's point and derives the secret. The curve must be set before a key
 * is generated, parsed or written.
 */
#include "vrix/vrix_ecc_evp.h"

#include <openssl/ec_key.h>
#include <openssl/evp.h>
#include <openssl/mem.h>
#include <openssl/nid.h>

#include "vrix/vrix_cipher.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_fips.h"
#include "vrix/vrix_mem.h"

/* Ids of the curves that skip the on-curve check before derivation. 29 must stay equal to the
   iana_id in the x25519 record, because ecc_evp_prepare_peer_key also branches on it. */
#define VRIX_ECC_X25519_IANA_ID 29
#define VRIX_ECC_X448_IANA_ID 30

/* share_size is the length of the encoded public point. For the NIST curves that is one format
   byte plus two coordinates, here 1 + 2 * 32 = 65. */
const struct vrix_ecc_named_curve vrix_ecc_curve_secp256r1 = {
    .iana_id = 23, .libcrypto_nid = NID_X9_62_prime256v1, .name = "secp256r1", .share_size = 65,
    .generate_key = vrix_ecc_evp_generate_key_nist_curves,
};
const struct vrix_ecc_named_curve vrix_ecc_curve_secp384r1 = {
    .iana_id = 24, .libcrypto_nid = NID_secp384r1, .name = "secp384r1", .share_size = 97,
    .generate_key = vrix_ecc_evp_generate_key_nist_curves,
};
/* 521 bits round up to 66 bytes for each coordinate, so the share is 1 + 2 * 66 = 133 bytes. */
const struct vrix_ecc_named_curve vrix_ecc_curve_secp521r1 = {
    .iana_id = 25, .libcrypto_nid = NID_secp521r1, .name = "secp521r1", .share_size = 133,
    .generate_key = vrix_ecc_evp_generate_key_nist_curves,
};
/* An X25519 share is a single 32-byte coordinate with no format byte, and its key is made without
   a parameter step, hence the separate generator. */
const struct vrix_ecc_named_curve vrix_ecc_curve_x25519 = {
    .iana_id = 29, .libcrypto_nid = NID_X25519, .name = "x25519", .share_size = 32,
    .generate_key = vrix_ecc_evp_generate_key_x25519,
};
/* Its generator fails on purpose, so code that follows the generate_key pointer gets an error
   instead of a null call. */
const struct vrix_ecc_named_curve vrix_ecc_curve_none = {
    .iana_id = 0, .libcrypto_nid = 0, .name = "none", .share_size = 0,
    .generate_key = vrix_ecc_evp_generate_key_noop,
};
/* Stands in no list here, so no lookup in this code returns it, yet it uses the secp256r1 settings
   and a key can be generated from it. */
const struct vrix_ecc_named_curve vrix_unsupported_curve = {
    .iana_id = 0, .libcrypto_nid = NID_X9_62_prime256v1, .name = "unsupported", .share_size = 65,
    .generate_key = vrix_ecc_evp_generate_key_nist_curves,
};

const struct vrix_ecc_named_curve *const vrix_all_supported_curves_list[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp521r1,
};
/* Kept by hand: it bounds the loop in vrix_find_ecc_curve_from_iana_id, so it must change together
   with the array above. */
const uint8_t vrix_all_supported_curves_list_len = 4;

/* The order in these lists is the ranking used by vrix_ecc_evp_find_supported_curve. If a peer
   offers both x25519 and secp256r1, this list yields secp256r1, while curves_20200310 yields
   x25519. */
static const struct vrix_ecc_named_curve *const curves_20240501[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};
/* count has to match the array length, since the search trusts it as its bound. */
const struct vrix_ecc_preferences vrix_ecc_preferences_20240501 = { .count = 4, .ecc_curves = curves_20240501 };

static const struct vrix_ecc_named_curve *const curves_20201021[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20201021 = { .count = 3, .ecc_curves = curves_20201021 };

static const struct vrix_ecc_named_curve *const curves_20230623[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp384r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20230623 = { .count = 3, .ecc_curves = curves_20230623 };

static const struct vrix_ecc_named_curve *const curves_20200310[] = {
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20200310 = { .count = 3, .ecc_curves = curves_20200310 };

static const struct vrix_ecc_named_curve *const curves_20140601[] = {
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_20140601 = { .count = 2, .ecc_curves = curves_20140601 };

static const struct vrix_ecc_named_curve *const curves_secp384r1_only[] = {
    &vrix_ecc_curve_secp384r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_secp384r1_only = { .count = 1, .ecc_curves = curves_secp384r1_only };

static const struct vrix_ecc_named_curve *const curves_test_all[] = {
    &vrix_ecc_curve_x25519,
    &vrix_ecc_curve_secp256r1,
    &vrix_ecc_curve_secp384r1,
    &vrix_ecc_curve_secp521r1,
};
const struct vrix_ecc_preferences vrix_ecc_preferences_test_all = { .count = 4, .ecc_curves = curves_test_all };

/* With a count of 0 the search loop never runs, so the NULL list is not read and negotiation ends
   in VRIX_ERR_ECDHE_UNSUPPORTED_CURVE. */
const struct vrix_ecc_preferences vrix_ecc_preferences_empty = { .count = 0, .ecc_curves = NULL };

/* EC parameters for the curve, as a key with no key pair yet. */
static EVP_PKEY *ec_params_key(int nid)
{
    /* Stays NULL unless every step succeeds, so callers have one value to test. A non-NULL result
       belongs to the caller. */
    EVP_PKEY *params = NULL;
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, NULL);
    if (ctx != NULL && EVP_PKEY_paramgen_init(ctx) == 1 && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid) == 1) {
        if (EVP_PKEY_paramgen(ctx, &params) != 1) {
            EVP_PKEY_free(params);
            params = NULL;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return params;
}

/* Works in two stages, because the library generates an EC key from a parameter key that names the
   curve. The caller owns the new key, and *evp_pkey is written only on success. */
int vrix_ecc_evp_generate_key_nist_curves(const struct vrix_ecc_named_curve *named_curve, EVP_PKEY **evp_pkey)
{
    VRIX_ENSURE_REF(named_curve);
    VRIX_ENSURE_REF(evp_pkey);
    EVP_PKEY *params = ec_params_key(named_curve->libcrypto_nid);
    VRIX_ENSURE(params != NULL, VRIX_ERR_ECDHE_GEN_KEY);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(params, NULL);
    EVP_PKEY *key = NULL;
    int ok = ctx != NULL && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1 && key != NULL;
    /* Both helpers are released before the result is tested, because the bail-out below leaves the
       function at once. */
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(params);
    if (!ok) {
        EVP_PKEY_free(key);
        VRIX_BAIL(VRIX_ERR_ECDHE_GEN_KEY);
    }
    *evp_pkey = key;
    return 0;
}

/* Same contract as the NIST generator, but the algorithm id alone fixes the curve, so the context
   is created straight from the nid. */
int vrix_ecc_evp_generate_key_x25519(const struct vrix_ecc_named_curve *named_curve, EVP_PKEY **evp_pkey)
{
    VRIX_ENSURE_REF(named_curve);
    VRIX_ENSURE_REF(evp_pkey);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(named_curve->libcrypto_nid, NULL);
    EVP_PKEY *key = NULL;
    int ok = ctx != NULL && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1 && key != NULL;
    EVP_PKEY_CTX_free(ctx);
    if (!ok) {
        EVP_PKEY_free(key);
        VRIX_BAIL(VRIX_ERR_ECDHE_GEN_KEY);
    }
    *evp_pkey = key;
    return 0;
}

int vrix_ecc_evp_generate_key_noop(const struct vrix_ecc_named_curve *named_curve, EVP_PKEY **evp_pkey)
{
    (void) named_curve;
    (void) evp_pkey;
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

/* An unknown id is not an error: the result is still 0, *found is false and *curve is left
   untouched. Callers must test *found before using *curve. */
int vrix_find_ecc_curve_from_iana_id(uint16_t iana_id, const struct vrix_ecc_named_curve **curve, bool *found)
{
    VRIX_ENSURE_REF(curve);
    VRIX_ENSURE_REF(found);
    *found = false;
    for (size_t i = 0; i < vrix_all_supported_curves_list_len; i++) {
        if (vrix_all_supported_curves_list[i]->iana_id == iana_id) {
            *curve = vrix_all_supported_curves_list[i];
            *found = true;
            return 0;
        }
    }
    return 0;
}

/* Walks the local preferences in the outer loop and the peer's two-byte ids in the inner one, and
   stops at the first match. On failure negotiated_curve keeps its former value. */
int vrix_ecc_evp_find_supported_curve(struct vrix_connection *conn, struct vrix_blob *iana_ids,
                                      struct vrix_ecc_evp_params *ecc_evp_params)
{
    VRIX_ENSURE_REF(iana_ids);
    VRIX_ENSURE_REF(ecc_evp_params);
    const struct vrix_ecc_preferences *preferences = NULL;
    VRIX_GUARD(vrix_connection_get_ecc_preferences(conn, &preferences));
    VRIX_ENSURE_REF(preferences);
    VRIX_ENSURE(iana_ids->data != NULL || iana_ids->size == 0, VRIX_ERR_NULL);
    /* Our preference order decides, not the peer's. */
    for (size_t i = 0; i < preferences->count; i++) {
        const struct vrix_ecc_named_curve *candidate = preferences->ecc_curves[i];
        /* Needing two whole bytes means an odd trailing byte is ignored: with a size of 5, ids are
           read at offsets 0 and 2 only. */
        for (uint32_t at = 0; at + 2 <= iana_ids->size; at += 2) {
            /* Ids arrive high byte first, so the bytes 0x00 0x1D give 29, which is x25519. */
            uint16_t id = (uint16_t) (iana_ids->data[at] << 8 | iana_ids->data[at + 1]);
            if (id == candidate->iana_id) {
                ecc_evp_params->negotiated_curve = candidate;
                return 0;
            }
        }
    }
    VRIX_BAIL(VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
}

int vrix_ecc_evp_generate_ephemeral_key(struct vrix_ecc_evp_params *ecc_evp_params)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    /* Storing a new key over an existing one would leak it, so the old one has to be released with
       vrix_ecc_evp_params_free first. */
    VRIX_ENSURE(ecc_evp_params->evp_pkey == NULL, VRIX_ERR_ECDHE_GEN_KEY);
    const struct vrix_ecc_named_curve *curve = ecc_evp_params->negotiated_curve;
    VRIX_ENSURE(curve->generate_key != NULL, VRIX_ERR_ECDHE_GEN_KEY);
    EVP_PKEY *key = NULL;
    VRIX_ENSURE(curve->generate_key(curve, &key) == 0, VRIX_ERR_ECDHE_GEN_KEY);
    VRIX_ENSURE(key != NULL, VRIX_ERR_ECDHE_GEN_KEY);
    ecc_evp_params->evp_pkey = key;
    return 0;
}

/* Releases the key only: the negotiated curve stays readable after the key shares are wiped. */
int vrix_ecc_evp_params_free(struct vrix_ecc_evp_params *params)
{
    if (params != NULL && params->evp_pkey != NULL) {
        EVP_PKEY_free(params->evp_pkey);
        /* Clearing the pointer makes a repeated call harmless and lets
           vrix_ecc_evp_generate_ephemeral_key accept the structure again. */
        params->evp_pkey = NULL;
    }
    return 0;
}

/* Validates the peer's point where the curve needs it, then derives the secret into a buffer
   allocated here. The caller owns that buffer only when the result is 0. */
static int vrix_ecc_evp_compute_shared_secret(EVP_PKEY *own_key, EVP_PKEY *peer_public, uint16_t iana_id,
                                              struct vrix_blob *shared_secret)
{
    VRIX_ENSURE_REF(own_key);
    VRIX_ENSURE_REF(peer_public);
    VRIX_ENSURE_REF(shared_secret);

    /* Montgomery curves take any 32 bytes; Weierstrass points must lie on the curve. */
    if (iana_id != VRIX_ECC_X25519_IANA_ID && iana_id != VRIX_ECC_X448_IANA_ID) {
        /* The get1 call adds a reference, so the EC_KEY_free below drops just that one and
           peer_public stays usable. */
        EC_KEY *ec_key = EVP_PKEY_get1_EC_KEY(peer_public);
        VRIX_ENSURE(ec_key != NULL, VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
        /* The verdict is saved before the free so that the reference is released on both outcomes. */
        int valid = vrix_is_in_fips_mode() ? EC_KEY_check_fips(ec_key) : EC_KEY_check_key(ec_key);
        EC_KEY_free(ec_key);
        VRIX_ENSURE(valid == 1, vrix_is_in_fips_mode() ? VRIX_ERR_ECDHE_INVALID_PUBLIC_KEY_FIPS
                                                       : VRIX_ERR_ECDHE_INVALID_PUBLIC_KEY);
    }

    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(own_key, NULL);
    size_t length = 0;
    /* The first derive call has no output buffer and only reports the length, which must be
       nonzero and fit the blob's 32-bit size. */
    int ok = ctx != NULL && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer_public) == 1
            && EVP_PKEY_derive(ctx, NULL, &length) == 1 && length > 0 && length <= UINT32_MAX;
    if (ok && vrix_alloc(shared_secret, (uint32_t) length) != 0) {
        ok = 0;
    } else if (ok) {
        /* Passed in as the room available and handed back as the bytes written, which then become
           the blob's final size. */
        size_t produced = shared_secret->size;
        ok = EVP_PKEY_derive(ctx, shared_secret->data, &produced) == 1;
        if (ok) {
            shared_secret->size = (uint32_t) produced;
        } else {
            /* A failed derivation releases the buffer here, so the caller has nothing to clean up. */
            vrix_free(shared_secret);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    VRIX_ENSURE(ok, VRIX_ERR_ECDHE_SHARED_SECRET);
    return 0;
}

int vrix_ecc_evp_compute_shared_secret_from_params(struct vrix_ecc_evp_params *private_ecc_evp_params,
                                                   struct vrix_ecc_evp_params *public_ecc_evp_params,
                                                   struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(private_ecc_evp_params);
    VRIX_ENSURE_REF(private_ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(private_ecc_evp_params->evp_pkey);
    VRIX_ENSURE_REF(public_ecc_evp_params);
    VRIX_ENSURE_REF(public_ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(public_ecc_evp_params->evp_pkey);
    /* A secret can only be derived from two keys on the same curve, so differing ids are refused
       before the library is called. */
    VRIX_ENSURE(private_ecc_evp_params->negotiated_curve->iana_id == public_ecc_evp_params->negotiated_curve->iana_id,
                VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    return vrix_ecc_evp_compute_shared_secret(private_ecc_evp_params->evp_pkey, public_ecc_evp_params->evp_pkey,
                                              private_ecc_evp_params->negotiated_curve->iana_id, shared_key);
}

/* Gives `*key` the curve so that an encoded point can be set into it; the failure code of the
 * curve step is the caller's. */
static int ecc_evp_prepare_peer_key(const struct vrix_ecc_named_curve *curve, EVP_PKEY **key, int failure)
{
    if (curve->iana_id == VRIX_ECC_X25519_IANA_ID) {
        if (*key == NULL) {
            *key = EVP_PKEY_new();
            VRIX_ENSURE(*key != NULL, VRIX_ERR_BAD_MESSAGE);
        }
        /* An X25519 key is typed in place. On failure *key stays allocated and is still the
           caller's to free. */
        VRIX_ENSURE(EVP_PKEY_set_type(*key, curve->libcrypto_nid) == 1, failure);
        return 0;
    }
    EVP_PKEY *params = ec_params_key(curve->libcrypto_nid);
    VRIX_ENSURE(params != NULL, failure);
    /* The old key is dropped only once its replacement exists, so a failure above leaves *key
       valid. Callers must use *key afterwards, as the pointer has changed. */
    EVP_PKEY_free(*key);
    *key = params;
    return 0;
}

/* Reads the client's share as one length byte followed by the point, loads it into a temporary key
   on the negotiated curve and derives the secret with the server's own key. */
int vrix_ecc_evp_compute_shared_secret_as_server(struct vrix_ecc_evp_params *ecc_evp_params,
                                                 struct vrix_stuffer *Yc_in, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(ecc_evp_params->evp_pkey);
    VRIX_ENSURE_REF(Yc_in);
    const struct vrix_ecc_named_curve *curve = ecc_evp_params->negotiated_curve;

    uint8_t point_length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint8(Yc_in, &point_length));
    struct vrix_blob point = { 0 };
    VRIX_GUARD(vrix_ecc_evp_read_params_point(Yc_in, point_length, &point));

    EVP_PKEY *peer = EVP_PKEY_new();
    VRIX_ENSURE(peer != NULL, VRIX_ERR_BAD_MESSAGE);
    /* From here on errors are collected in rc instead of returning, so that the peer key is freed
       on each path. */
    int rc = ecc_evp_prepare_peer_key(curve, &peer, VRIX_ERR_ECDHE_SERIALIZING);
    if (rc == 0 && EVP_PKEY_set1_tls_encodedpoint(peer, point.data, point.size) != 1) {
        vrix_raise_at(VRIX_ERR_ECDHE_SERIALIZING, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0) {
        rc = vrix_ecc_evp_compute_shared_secret(ecc_evp_params->evp_pkey, peer, curve->iana_id, shared_key);
    }
    EVP_PKEY_free(peer);
    return rc;
}

/* Here ecc_evp_params holds the server's public key. A fresh key pair on the same curve supplies
   the private half, and its public point is written to Yc_out behind a length byte. */
int vrix_ecc_evp_compute_shared_secret_as_client(struct vrix_ecc_evp_params *ecc_evp_params,
                                                 struct vrix_stuffer *Yc_out, struct vrix_blob *shared_key)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(shared_key);
    /* The unnamed evp_pkey member starts as NULL, which vrix_ecc_evp_generate_ephemeral_key
       requires. */
    struct vrix_ecc_evp_params client = { .negotiated_curve = ecc_evp_params->negotiated_curve };
    VRIX_GUARD(vrix_ecc_evp_generate_ephemeral_key(&client));

    int rc = 0;
    if (vrix_ecc_evp_compute_shared_secret(client.evp_pkey, ecc_evp_params->evp_pkey,
                                           client.negotiated_curve->iana_id, shared_key)
            != 0) {
        vrix_raise_at(VRIX_ERR_ECDHE_SHARED_SECRET, VRIX_LOCATION);
        rc = -1;
    }
    if (rc == 0
            && (vrix_stuffer_write_uint8(Yc_out, client.negotiated_curve->share_size) != 0
                    || vrix_ecc_evp_write_params_point(&client, Yc_out) != 0)) {
        /* If the share could not be written, the secret already derived is released so that a
           failed call leaves none behind. */
        vrix_free(shared_key);
        vrix_raise_at(VRIX_ERR_ECDHE_SERIALIZING, VRIX_LOCATION);
        rc = -1;
    }
    /* The client's key pair serves this one exchange and is released on success and failure alike. */
    vrix_ecc_evp_params_free(&client);
    return rc;
}

int vrix_ecc_evp_write_params_point(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(ecc_evp_params->evp_pkey);
    VRIX_ENSURE_REF(out);
    uint8_t *encoded = NULL;
    size_t size = EVP_PKEY_get1_tls_encodedpoint(ecc_evp_params->evp_pkey, &encoded);
    int rc = 0;
    /* The library reports 0 when encoding fails, so this one comparison catches that as well as a
       point of the wrong length. */
    if (size != ecc_evp_params->negotiated_curve->share_size) {
        vrix_raise_at(VRIX_ERR_ECDHE_SERIALIZING, VRIX_LOCATION);
        rc = -1;
    } else {
        rc = vrix_stuffer_write_bytes(out, encoded, (uint32_t) size);
    }
    vrix_crypto_free(&encoded);
    return rc;
}

int vrix_ecc_evp_read_params_point(struct vrix_stuffer *in, int point_size, struct vrix_blob *point_blob)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(point_blob);
    VRIX_ENSURE(point_size >= 0, VRIX_ERR_SAFETY);
    point_blob->data = vrix_stuffer_raw_read(in, (uint32_t) point_size);
    /* Fewer bytes than announced: the message carrying the point is cut short. */
    VRIX_ENSURE(point_blob->data != NULL || point_size == 0, VRIX_ERR_BAD_MESSAGE);
    point_blob->size = (uint32_t) point_size;
    return 0;
}

/* Splits the server's parameters into raw pieces without interpreting the curve or the point;
   vrix_ecc_evp_parse_params does that later. */
int vrix_ecc_evp_read_params(struct vrix_stuffer *in, struct vrix_blob *data_to_verify,
                             struct vrix_ecdhe_raw_server_params *raw_server_ecc_params)
{
    VRIX_ENSURE_REF(in);
    VRIX_ENSURE_REF(data_to_verify);
    VRIX_ENSURE_REF(raw_server_ecc_params);
    /* Taken before the first read moves the cursor, because the range to verify begins at the
       curve type byte. */
    uint8_t *start = in->blob.data ? in->blob.data + in->read_cursor : NULL;
    uint8_t curve_type = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &curve_type) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_ENSURE(curve_type == VRIX_TLS_EC_CURVE_TYPE_NAMED, VRIX_ERR_BAD_MESSAGE);
    raw_server_ecc_params->curve_iana_id.data = vrix_stuffer_raw_read(in, 2);
    VRIX_ENSURE(raw_server_ecc_params->curve_iana_id.data != NULL, VRIX_ERR_BAD_MESSAGE);
    raw_server_ecc_params->curve_iana_id.size = 2;
    uint8_t point_length = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint8(in, &point_length) == 0, VRIX_ERR_BAD_MESSAGE);
    VRIX_GUARD(vrix_ecc_evp_read_params_point(in, point_length, &raw_server_ecc_params->point));
    data_to_verify->data = start;
    /* The 4 counts one curve type byte, two id bytes and one length byte. A secp256r1 point gives
       65 + 4 = 69. */
    data_to_verify->size = (uint32_t) point_length + 4;
    return 0;
}

/* Writes the layout that vrix_ecc_evp_read_params reads. On success it returns the number of bytes
   written, not 0, for example 36 for x25519. */
int vrix_ecc_evp_write_params(struct vrix_ecc_evp_params *ecc_evp_params, struct vrix_stuffer *out,
                              struct vrix_blob *written)
{
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    VRIX_ENSURE_REF(ecc_evp_params->evp_pkey);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE_REF(written);
    const struct vrix_ecc_named_curve *curve = ecc_evp_params->negotiated_curve;
    /* Kept as an offset and turned into a pointer only after the last write, so it holds even if
       writing moves the buffer. */
    uint32_t start = out->write_cursor;
    VRIX_GUARD(vrix_stuffer_write_uint8(out, VRIX_TLS_EC_CURVE_TYPE_NAMED));
    VRIX_GUARD(vrix_stuffer_write_uint16(out, curve->iana_id));
    VRIX_GUARD(vrix_stuffer_write_uint8(out, curve->share_size));
    VRIX_GUARD(vrix_ecc_evp_write_params_point(ecc_evp_params, out));
    written->data = out->blob.data + start;
    written->size = (uint32_t) curve->share_size + 4;
    return (int) written->size;
}

/* Needs negotiated_curve set, and replaces or retypes any key already held in ecc_evp_params. If
   loading the point fails, the prepared key stays there for the caller to release. */
int vrix_ecc_evp_parse_params_point(struct vrix_blob *point_blob, struct vrix_ecc_evp_params *ecc_evp_params)
{
    VRIX_ENSURE_REF(point_blob);
    VRIX_ENSURE_REF(point_blob->data);
    VRIX_ENSURE_REF(ecc_evp_params);
    VRIX_ENSURE_REF(ecc_evp_params->negotiated_curve);
    const struct vrix_ecc_named_curve *curve = ecc_evp_params->negotiated_curve;
    VRIX_ENSURE(point_blob->size == curve->share_size, VRIX_ERR_ECDHE_SERIALIZING);
    VRIX_GUARD(ecc_evp_prepare_peer_key(curve, &ecc_evp_params->evp_pkey, VRIX_ERR_ECDHE_SERIALIZING));
    /* The point is checked against the curve when the secret is computed. */
    VRIX_ENSURE(EVP_PKEY_set1_tls_encodedpoint(ecc_evp_params->evp_pkey, point_blob->data, point_blob->size) == 1,
                VRIX_ERR_ECDHE_SERIALIZING);
    return 0;
}

int vrix_ecc_evp_parse_params(struct vrix_connection *conn, struct vrix_ecdhe_raw_server_params *raw_server_ecc_params,
                              struct vrix_ecc_evp_params *ecc_evp_params)
{
    VRIX_ENSURE_REF(raw_server_ecc_params);
    /* The server's single id goes through the normal preference search, so a curve outside the
       local list is refused. This must come first, as parsing the point depends on the curve it
       selects. */
    VRIX_ENSURE(vrix_ecc_evp_find_supported_curve(conn, &raw_server_ecc_params->curve_iana_id, ecc_evp_params) == 0,
                VRIX_ERR_ECDHE_UNSUPPORTED_CURVE);
    return vrix_ecc_evp_parse_params_point(&raw_server_ecc_params->point, ecc_evp_params);
}
