/*
 * Runs ML-KEM key generation, encapsulation and decapsulation for a caller's vrix_kem record. Each
 * operation first maps the record to a row of library functions, which also proves that the
 * record's lengths match the parameter set. It then checks the caller's buffers against those
 * lengths, calls the library and confirms the lengths it reports. Buffers belong to the caller,
 * and the blobs' size fields are not changed.
 */
#include <openssl/mlkem.h>
#include <openssl/nid.h>

#include "vrix/vrix_ecc_evp.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_kem.h"

/* The ML-KEM parameter sets by the crypto library's object number. Their functions answer 0 on
 * success and take each buffer's room, giving back the length written. */
struct mlkem_ops {
    int nid;
    int (*keypair)(uint8_t *pk, size_t *pk_len, uint8_t *sk, size_t *sk_len);
    int (*encapsulate)(uint8_t *ct, size_t *ct_len, uint8_t *ss, size_t *ss_len, const uint8_t *pk);
    int (*decapsulate)(uint8_t *ss, size_t *ss_len, const uint8_t *ct, const uint8_t *sk);
    int (*check_pk)(const uint8_t *pk, size_t pk_len);
    size_t public_key_length;
    size_t private_key_length;
    size_t ciphertext_length;
};

/* Each row must keep the functions and lengths of one parameter set together, since kem_ops picks
   the whole row by nid alone. */
static const struct mlkem_ops mlkem_sets[] = {
    { NID_MLKEM768, ml_kem_768_keypair, ml_kem_768_encapsulate, ml_kem_768_decapsulate, ml_kem_768_check_pk,
      MLKEM768_PUBLIC_KEY_BYTES, MLKEM768_SECRET_KEY_BYTES, MLKEM768_CIPHERTEXT_BYTES },
    { NID_MLKEM1024, ml_kem_1024_keypair, ml_kem_1024_encapsulate, ml_kem_1024_decapsulate, ml_kem_1024_check_pk,
      MLKEM1024_PUBLIC_KEY_BYTES, MLKEM1024_SECRET_KEY_BYTES, MLKEM1024_CIPHERTEXT_BYTES },
};

/* Finds the row for the record's nid and sets *ops only on success. A zero or unknown nid gives
   VRIX_ERR_UNIMPLEMENTED, while a known nid with wrong lengths gives VRIX_ERR_SAFETY. */
static int kem_ops(const struct vrix_kem *kem, const struct mlkem_ops **ops)
{
    VRIX_ENSURE_REF(kem);
    VRIX_ENSURE(kem->kem_nid != 0, VRIX_ERR_UNIMPLEMENTED);
    for (size_t i = 0; i < sizeof(mlkem_sets) / sizeof(mlkem_sets[0]); i++) {
        const struct mlkem_ops *set = &mlkem_sets[i];
        if (set->nid == kem->kem_nid) {
            /* Buffers are sized from the record: one that disagrees with the parameter set is
             * refused before anything is written. */
            VRIX_ENSURE(kem->public_key_length == set->public_key_length
                                && kem->private_key_length == set->private_key_length
                                && kem->ciphertext_length == set->ciphertext_length
                                && kem->shared_secret_key_length == MLKEM_SHARED_SECRET_BYTES,
                        VRIX_ERR_SAFETY);
            *ops = set;
            return 0;
        }
    }
    VRIX_BAIL(VRIX_ERR_UNIMPLEMENTED);
}

int vrix_evp_kem_generate_keypair(const struct vrix_kem *kem, struct vrix_blob *public_key,
                                  struct vrix_blob *private_key)
{
    const struct mlkem_ops *ops = NULL;
    VRIX_GUARD(kem_ops(kem, &ops));
    VRIX_ENSURE_REF(public_key);
    VRIX_ENSURE_REF(public_key->data);
    VRIX_ENSURE_REF(private_key);
    VRIX_ENSURE_REF(private_key->data);
    /* Output buffers may be larger than needed; only the first public_key_length and
       private_key_length bytes are meant to be filled. */
    VRIX_ENSURE(public_key->size >= kem->public_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(private_key->size >= kem->private_key_length, VRIX_ERR_SAFETY);
    /* Passed in as the room available and overwritten with the length produced, which is why both
       are compared again after the call. */
    size_t pk_len = kem->public_key_length;
    size_t sk_len = kem->private_key_length;
    VRIX_ENSURE(ops->keypair(public_key->data, &pk_len, private_key->data, &sk_len) == 0, VRIX_ERR_PQ_CRYPTO);
    VRIX_ENSURE(pk_len == kem->public_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(sk_len == kem->private_key_length, VRIX_ERR_SAFETY);
    return 0;
}

/* Makes a fresh shared secret and the ciphertext that carries it to the holder of the private key. */
int vrix_evp_kem_encapsulate(const struct vrix_kem *kem, struct vrix_blob *ciphertext, struct vrix_blob *shared_secret,
                             const struct vrix_blob *public_key)
{
    const struct mlkem_ops *ops = NULL;
    VRIX_GUARD(kem_ops(kem, &ops));
    VRIX_ENSURE_REF(ciphertext);
    VRIX_ENSURE_REF(ciphertext->data);
    VRIX_ENSURE_REF(shared_secret);
    VRIX_ENSURE_REF(shared_secret->data);
    VRIX_ENSURE_REF(public_key);
    VRIX_ENSURE_REF(public_key->data);
    /* The input key must have the exact length, because encapsulate takes only its pointer and
       cannot notice a short buffer. The two outputs need only enough room. */
    VRIX_ENSURE(public_key->size == kem->public_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(ciphertext->size >= kem->ciphertext_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(shared_secret->size >= kem->shared_secret_key_length, VRIX_ERR_SAFETY);
    /* The peer's key must be a valid encoding (FIPS 203's modulus check). */
    VRIX_ENSURE(ops->check_pk(public_key->data, public_key->size) == 0, VRIX_ERR_PQ_CRYPTO);
    size_t ct_len = kem->ciphertext_length;
    size_t ss_len = kem->shared_secret_key_length;
    VRIX_ENSURE(ops->encapsulate(ciphertext->data, &ct_len, shared_secret->data, &ss_len, public_key->data) == 0,
                VRIX_ERR_PQ_CRYPTO);
    VRIX_ENSURE(ct_len == kem->ciphertext_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(ss_len == kem->shared_secret_key_length, VRIX_ERR_SAFETY);
    return 0;
}

/* Recovers the shared secret from a ciphertext. ML-KEM answers an altered ciphertext of the right
   length with an unrelated secret rather than an error, so a result of 0 does not prove that both
   sides agree. */
int vrix_evp_kem_decapsulate(const struct vrix_kem *kem, struct vrix_blob *shared_secret,
                             const struct vrix_blob *ciphertext, const struct vrix_blob *private_key)
{
    const struct mlkem_ops *ops = NULL;
    VRIX_GUARD(kem_ops(kem, &ops));
    VRIX_ENSURE_REF(shared_secret);
    VRIX_ENSURE_REF(shared_secret->data);
    VRIX_ENSURE_REF(ciphertext);
    VRIX_ENSURE_REF(ciphertext->data);
    VRIX_ENSURE_REF(private_key);
    VRIX_ENSURE_REF(private_key->data);
    /* decapsulate receives no lengths for its inputs, so exact sizes are enforced here. For
       ML-KEM-768, a ciphertext of 1087 bytes instead of 1088 is refused. */
    VRIX_ENSURE(private_key->size == kem->private_key_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(ciphertext->size == kem->ciphertext_length, VRIX_ERR_SAFETY);
    VRIX_ENSURE(shared_secret->size >= kem->shared_secret_key_length, VRIX_ERR_SAFETY);
    size_t ss_len = kem->shared_secret_key_length;
    VRIX_ENSURE(ops->decapsulate(shared_secret->data, &ss_len, ciphertext->data, private_key->data) == 0,
                VRIX_ERR_PQ_CRYPTO);
    VRIX_ENSURE(ss_len == kem->shared_secret_key_length, VRIX_ERR_SAFETY);
    return 0;
}
