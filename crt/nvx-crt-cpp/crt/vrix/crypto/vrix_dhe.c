/*
 * Handles finite-field Diffie-Hellman for the TLS key exchange, on top of the library's DH object
 * held in vrix_dh_params. A server loads parameters from PKCS#3, copies them per connection,
 * generates a key pair, writes p, g and Ys, and later combines the client's Yc with its private
 * key. A client builds the same struct from the received p, g and Ys, then makes its own key pair,
 * writes Yc and computes the secret in one call. Each struct owns its DH object, and most steps
 * check the parameters again before using them.
 */
#include "vrix/vrix_dhe.h"

#include <limits.h>
#include <string.h>

#include <openssl/bn.h>

#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_safety.h"

/* Right-aligns the `produced` bytes of the secret in its `size`-byte buffer: a secret with
 * leading zero bytes keeps the prime's length. */
static int vrix_dh_pad_shared_secret(struct vrix_blob *secret, uint32_t produced, uint32_t size)
{
    VRIX_ENSURE(produced <= size && size <= secret->size, VRIX_ERR_SAFETY);
    uint32_t zeros = size - produced;
    if (zeros > 0) {
        memmove(secret->data + zeros, secret->data, produced);
        memset(secret->data, 0, zeros);
    }
    secret->size = size;
    return 0;
}

int vrix_check_p_g_dh_params(struct vrix_dh_params *dh_params)
{
    VRIX_ENSURE_REF(dh_params);
    VRIX_ENSURE_REF(dh_params->dh);
    const BIGNUM *p = DH_get0_p(dh_params->dh);
    const BIGNUM *g = DH_get0_g(dh_params->dh);
    /* These NULL checks must precede DH_size, which measures p. */
    VRIX_ENSURE_REF(g);
    VRIX_ENSURE_REF(p);
    /* DH_size counts bytes, not bits: a 2048-bit prime gives 256. */
    VRIX_ENSURE(DH_size(dh_params->dh) >= VRIX_MIN_DH_PARAMS_SIZE, VRIX_ERR_DH_PARAMS_CREATE);
    VRIX_ENSURE(!BN_is_zero(g), VRIX_ERR_DH_PARAMS_CREATE);
    VRIX_ENSURE(!BN_is_zero(p), VRIX_ERR_DH_PARAMS_CREATE);
    return 0;
}

/* Adds the public key to the p and g checks, so it fails on parameters for which no key was
   generated or received. With p = 23, public keys 2 to 22 pass, while 0, 1 and 23 upwards fail. */
int vrix_check_all_dh_params(struct vrix_dh_params *dh_params)
{
    VRIX_GUARD(vrix_check_p_g_dh_params(dh_params));
    const BIGNUM *pub_key = DH_get0_pub_key(dh_params->dh);
    VRIX_ENSURE_REF(pub_key);
    /* 0 and 1 keep their value whatever the private exponent, so the secret would be known in
       advance. */
    VRIX_ENSURE(!BN_is_zero(pub_key) && !BN_is_one(pub_key), VRIX_ERR_DH_PARAMS_CREATE);
    /* p is only borrowed from the DH object, so the subtraction works on a copy. Failures go
       through rc so that the copy is freed before the function returns. */
    BIGNUM *p_minus_1 = BN_dup(DH_get0_p(dh_params->dh));
    VRIX_ENSURE(p_minus_1 != NULL, VRIX_ERR_NULL);
    int rc = 0;
    if (BN_sub(p_minus_1, p_minus_1, BN_value_one()) != 1) {
        rc = -1;
    } else if (BN_cmp(pub_key, p_minus_1) > 0) {
        rc = -1;
    }
    BN_free(p_minus_1);
    /* p - 1 itself passes here; the shared-secret computation refuses it. */
    VRIX_ENSURE(rc == 0, VRIX_ERR_DH_PARAMS_CREATE);
    return 0;
}

int vrix_dh_params_check(struct vrix_dh_params *dh_params)
{
    VRIX_ENSURE_REF(dh_params);
    VRIX_ENSURE_REF(dh_params->dh);
    int flags = 0;
    /* A return of 1 only means that the check ran; what it found is in flags, so both must be
       tested. */
    VRIX_ENSURE(DH_check(dh_params->dh, &flags) == 1, VRIX_ERR_DH_PARAMETER_CHECK);
    VRIX_ENSURE(flags == 0, VRIX_ERR_DH_PARAMETER_CHECK);
    return 0;
}

/* Works on a separate parsed object and swaps it in at the end, so a failure leaves dh_params as
   it was. */
int vrix_pkcs3_to_dh_params(struct vrix_dh_params *dh_params, struct vrix_blob *pkcs3)
{
    VRIX_ENSURE_REF(dh_params);
    VRIX_GUARD(vrix_blob_validate(pkcs3));
    VRIX_ENSURE(pkcs3->size <= LONG_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    const uint8_t *cursor = pkcs3->data;
    /* d2i_DHparams moves cursor past what it read, which the trailing-bytes test relies on. If
       parsing fails, dh is NULL and the next check catches it. */
    struct vrix_dh_params parsed = { .dh = d2i_DHparams(NULL, &cursor, (long) pkcs3->size) };
    int rc = vrix_check_p_g_dh_params(&parsed);
    if (rc == 0 && cursor != pkcs3->data) {
        if (cursor < pkcs3->data) {
            vrix_raise_at(VRIX_ERR_SAFETY, VRIX_LOCATION);
            rc = -1;
        } else if ((uint32_t) (cursor - pkcs3->data) != pkcs3->size) {
            /* Bytes after the parameters: not the DER the configuration was given. */
            vrix_raise_at(VRIX_ERR_INVALID_PKCS3, VRIX_LOCATION);
            rc = -1;
        }
    }
    if (rc == 0) {
        rc = vrix_dh_params_check(&parsed);
    }
    if (rc != 0) {
        DH_free(parsed.dh);
        return -1;
    }
    /* The old parameters go only now that the new ones have passed; ownership of parsed.dh then
       moves to dh_params. */
    DH_free(dh_params->dh);
    dh_params->dh = parsed.dh;
    return 0;
}

int vrix_dh_p_g_Ys_to_dh_params(struct vrix_dh_params *server_dh_params, struct vrix_blob *p, struct vrix_blob *g,
                                struct vrix_blob *Ys)
{
    VRIX_ENSURE_REF(server_dh_params);
    VRIX_GUARD(vrix_blob_validate(p));
    VRIX_GUARD(vrix_blob_validate(g));
    VRIX_GUARD(vrix_blob_validate(Ys));
    DH *dh = DH_new();
    VRIX_ENSURE(dh != NULL, VRIX_ERR_DH_PARAMS_CREATE);
    /* The new object is attached before it is filled, so server_dh_params owns it on each later
       return. After a failure the struct holds an incomplete DH, still to be released by
       vrix_dh_params_free_dh, and the previous one is gone. */
    DH_free(server_dh_params->dh);
    server_dh_params->dh = dh;

    VRIX_ENSURE(p->size <= INT_MAX && g->size <= INT_MAX && Ys->size <= INT_MAX, VRIX_ERR_INTEGER_OVERFLOW);
    BIGNUM *bn_p = BN_bin2bn(p->data, p->size, NULL);
    BIGNUM *bn_g = BN_bin2bn(g->data, g->size, NULL);
    BIGNUM *bn_Ys = BN_bin2bn(Ys->data, Ys->size, NULL);
    /* DH_set0_pqg takes over bn_p and bn_g only when it succeeds. Until then all three numbers are
       freed by hand; afterwards only bn_Ys is, until DH_set0_key takes it too. */
    if (bn_p == NULL || bn_g == NULL || bn_Ys == NULL || DH_set0_pqg(dh, bn_p, NULL, bn_g) != 1) {
        BN_free(bn_p);
        BN_free(bn_g);
        BN_free(bn_Ys);
        VRIX_BAIL(VRIX_ERR_DH_PARAMS_CREATE);
    }
    if (DH_set0_key(dh, bn_Ys, NULL) != 1) {
        BN_free(bn_Ys);
        VRIX_BAIL(VRIX_ERR_DH_PARAMS_CREATE);
    }
    VRIX_GUARD(vrix_check_all_dh_params(server_dh_params));
    return 0;
}

/* Writes p, g and Ys, each as a 2-byte length and its big-endian bytes. With a 256-byte p, a
   1-byte g and a 256-byte Ys that is 258 + 3 + 258 = 519 bytes. */
int vrix_dh_params_to_p_g_Ys(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *out,
                             struct vrix_blob *output)
{
    VRIX_GUARD(vrix_check_all_dh_params(server_dh_params));
    VRIX_GUARD(vrix_stuffer_validate(out));
    VRIX_ENSURE_REF(output);
    const BIGNUM *values[3] = { DH_get0_p(server_dh_params->dh), DH_get0_g(server_dh_params->dh),
                                DH_get0_pub_key(server_dh_params->dh) };
    /* Checking all three sizes first means an oversized value fails before anything is written,
       and the casts to uint16_t below lose nothing. */
    for (int i = 0; i < 3; i++) {
        VRIX_ENSURE(BN_num_bytes(values[i]) <= UINT16_MAX, VRIX_ERR_DH_SERIALIZING);
    }
    uint32_t start = out->write_cursor;
    for (int i = 0; i < 3; i++) {
        uint16_t size = (uint16_t) BN_num_bytes(values[i]);
        VRIX_GUARD(vrix_stuffer_write_uint16(out, size));
        uint8_t *dest = vrix_stuffer_raw_write(out, size);
        VRIX_ENSURE(dest != NULL || size == 0, VRIX_ERR_NULL);
        VRIX_ENSURE(BN_bn2bin(values[i], dest) == size, VRIX_ERR_DH_SERIALIZING);
    }
    /* output refers to the stuffer's own memory and owns nothing. It is set after the last write,
       from an offset, so it is right even if writing moved the buffer. */
    output->data = out->blob.data + start;
    output->size = out->write_cursor - start;
    return 0;
}

int vrix_dh_params_copy(struct vrix_dh_params *from, struct vrix_dh_params *to)
{
    VRIX_GUARD(vrix_check_p_g_dh_params(from));
    VRIX_ENSURE_REF(to);
    /* Only the parameters are duplicated, not the keys, so the copy needs
       vrix_dh_generate_ephemeral_key before it can be used. Duplicating before the free keeps the
       old value of to when this fails. */
    DH *copy = DHparams_dup(from->dh);
    VRIX_ENSURE(copy != NULL, VRIX_ERR_DH_COPYING_PARAMETERS);
    DH_free(to->dh);
    to->dh = copy;
    return 0;
}

int vrix_dh_generate_ephemeral_key(struct vrix_dh_params *dh_params)
{
    VRIX_GUARD(vrix_check_p_g_dh_params(dh_params));
    /* The key pair is stored inside the DH object, where vrix_dh_params_to_p_g_Ys finds the public
       half. */
    VRIX_ENSURE(DH_generate_key(dh_params->dh) == 1, VRIX_ERR_DH_GENERATING_PARAMETERS);
    return 0;
}

int vrix_dh_compute_shared_secret_as_client(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *Yc_out,
                                            struct vrix_blob *shared_key)
{
    /* The parameters come from the peer, so the full DH_check runs before a key is made from them. */
    VRIX_GUARD(vrix_dh_params_check(server_dh_params));
    VRIX_GUARD(vrix_check_p_g_dh_params(server_dh_params));
    VRIX_GUARD(vrix_stuffer_validate(Yc_out));
    VRIX_ENSURE_REF(shared_key);

    /* The client's key pair goes into its own DH object, because the server's already holds Ys as
       its public key. */
    struct vrix_dh_params client = { .dh = DHparams_dup(server_dh_params->dh) };
    VRIX_ENSURE(client.dh != NULL, VRIX_ERR_DH_COPYING_PARAMETERS);
    int rc = vrix_check_p_g_dh_params(&client);
    if (rc == 0 && DH_generate_key(client.dh) != 1) {
        vrix_raise_at(VRIX_ERR_DH_GENERATING_PARAMETERS, VRIX_LOCATION);
        rc = -1;
    }
    if (rc != 0) {
        DH_free(client.dh);
        return -1;
    }
    uint32_t size = (uint32_t) DH_size(server_dh_params->dh);
    if (vrix_alloc(shared_key, size) != 0) {
        DH_free(client.dh);
        return -1;
    }

    /* From here errors are collected in code, so that one exit frees the client key and, on
       failure, the secret buffer. */
    int code = 0;
    const BIGNUM *yc = DH_get0_pub_key(client.dh);
    const BIGNUM *ys = DH_get0_pub_key(server_dh_params->dh);
    /* ys is NULL when server_dh_params holds p and g but no public key. */
    if (yc == NULL || ys == NULL) {
        code = VRIX_ERR_NULL;
    } else if (BN_num_bytes(yc) > UINT16_MAX) {
        code = VRIX_ERR_DH_WRITING_PUBLIC_KEY;
    } else {
        uint16_t yc_size = (uint16_t) BN_num_bytes(yc);
        uint8_t *dest = NULL;
        /* Yc goes out before the secret is computed, so a later failure can leave its bytes in
           Yc_out. */
        if (vrix_stuffer_write_uint16(Yc_out, yc_size) != 0 || (dest = vrix_stuffer_raw_write(Yc_out, yc_size)) == NULL) {
            code = VRIX_ERR_DH_WRITING_PUBLIC_KEY;
        } else if (BN_bn2bin(yc, dest) != yc_size) {
            code = VRIX_ERR_DH_COPYING_PUBLIC_KEY;
        }
    }
    int produced = 0;
    if (code == 0) {
        produced = DH_compute_key(shared_key->data, ys, client.dh);
        if (produced < 0) {
            code = VRIX_ERR_DH_SHARED_SECRET;
        }
    }
    if (code == 0 && vrix_dh_pad_shared_secret(shared_key, (uint32_t) produced, size) != 0) {
        code = vrix_errno;
    }
    DH_free(client.dh);
    if (code != 0) {
        vrix_free(shared_key);
        vrix_raise_at(code, VRIX_LOCATION);
        return -1;
    }
    return 0;
}

int vrix_dh_compute_shared_secret_as_server(struct vrix_dh_params *server_dh_params, struct vrix_stuffer *Yc_in,
                                            struct vrix_blob *shared_key)
{
    VRIX_GUARD(vrix_check_all_dh_params(server_dh_params));
    VRIX_GUARD(vrix_stuffer_validate(Yc_in));
    VRIX_ENSURE_REF(shared_key);
    uint32_t size = (uint32_t) DH_size(server_dh_params->dh);
    uint16_t yc_length = 0;
    VRIX_GUARD(vrix_stuffer_read_uint16(Yc_in, &yc_length));
    /* A public key is below p and so never needs more bytes than p; an empty one is refused too. */
    VRIX_ENSURE(yc_length > 0 && yc_length <= size, VRIX_ERR_DH_SHARED_SECRET);
    const uint8_t *yc_bytes = vrix_stuffer_raw_read(Yc_in, yc_length);
    VRIX_ENSURE(yc_bytes != NULL, VRIX_ERR_NULL);
    /* The number is a copy of the bytes, so it does not depend on the stuffer's memory afterwards. */
    BIGNUM *yc = BN_bin2bn(yc_bytes, yc_length, NULL);
    VRIX_ENSURE(yc != NULL, VRIX_ERR_NULL);
    if (vrix_alloc(shared_key, size) != 0) {
        BN_free(yc);
        return -1;
    }
    int produced = DH_compute_key(shared_key->data, yc, server_dh_params->dh);
    BN_free(yc);
    if (produced < 1) {
        vrix_free(shared_key);
        VRIX_BAIL(VRIX_ERR_DH_SHARED_SECRET);
    }
    if (vrix_dh_pad_shared_secret(shared_key, (uint32_t) produced, size) != 0) {
        vrix_free(shared_key);
        return -1;
    }
    return 0;
}

int vrix_dh_params_free_dh(struct vrix_dh_params *dh_params)
{
    VRIX_ENSURE_REF(dh_params);
    DH_free(dh_params->dh);
    /* Clearing the pointer makes a second call harmless, as DH_free accepts NULL. The struct
       itself remains and can take new parameters. */
    dh_params->dh = NULL;
    return 0;
}

int vrix_dh_params_new(struct vrix_dh_params **dh_params)
{
    VRIX_ENSURE_REF(dh_params);
    /* The caller's pointer must start out NULL, so that an existing object is not overwritten and
       lost. */
    VRIX_ENSURE(*dh_params == NULL, VRIX_ERR_SAFETY);
    uint8_t *mem = NULL;
    VRIX_GUARD(vrix_alloc_object(&mem, sizeof(struct vrix_dh_params)));
    *dh_params = (struct vrix_dh_params *) (void *) mem;
    return 0;
}

int vrix_dh_params_free(struct vrix_dh_params **dh_params)
{
    VRIX_ENSURE_REF(dh_params);
    if (*dh_params == NULL) {
        return 0;
    }
    /* The DH object has to go first, since the struct holds the only pointer to it here. */
    VRIX_GUARD(vrix_dh_params_free_dh(*dh_params));
    uint8_t *mem = (uint8_t *) (void *) *dh_params;
    *dh_params = NULL;
    VRIX_GUARD(vrix_free_object(&mem, sizeof(struct vrix_dh_params)));
    return 0;
}
