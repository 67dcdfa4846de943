/*
 * Derives TLS 1.0 to 1.2 key material by passing a secret, a label and up to three seeds to
 * libcrypto's PRF. The protocol version and cipher suite choose the digest first. As the library
 * call has room for two seeds, the second and third are joined in a temporary stuffer that must
 * live until the call returns.
 */
#include <openssl/digest.h>

#include "vrix/vrix_cipher_suites.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_crypto_parameters.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_hmac.h"
#include "vrix/vrix_prf.h"
#include "vrix/vrix_stuffer.h"

/* The crypto library's TLS 1.0-1.2 PRF over seed label || seed1 || seed2; EVP_md5_sha1 gives
 * the MD5 and SHA-1 split of TLS 1.0 and 1.1. */
int CRYPTO_tls1_prf(const EVP_MD *digest, uint8_t *out, size_t out_len, const uint8_t *secret, size_t secret_len,
                    const char *label, size_t label_len, const uint8_t *seed1, size_t seed1_len,
                    const uint8_t *seed2, size_t seed2_len);

/* From TLS 1.2 on the cipher suite names the PRF hash, so conn->secure must be filled in by then;
   older versions use a fixed digest and never touch it. */
static int prf_digest(struct vrix_connection *conn, const EVP_MD **md)
{
    *md = NULL;
    if (conn->actual_protocol_version >= VRIX_TLS12) {
        VRIX_ENSURE_REF(conn->secure);
        VRIX_ENSURE_REF(conn->secure->cipher_suite);
        VRIX_GUARD(vrix_hmac_md_from_alg(conn->secure->cipher_suite->prf_alg, md));
    } else {
        *md = EVP_md5_sha1();
    }
    VRIX_ENSURE(*md != NULL, VRIX_ERR_NULL);
    return 0;
}

int vrix_prf_libcrypto(struct vrix_connection *conn, struct vrix_blob *secret, struct vrix_blob *label,
                       struct vrix_blob *seed_a, struct vrix_blob *seed_b, struct vrix_blob *seed_c,
                       struct vrix_blob *out)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(secret);
    VRIX_ENSURE_REF(label);
    VRIX_ENSURE_REF(seed_a);
    VRIX_ENSURE_REF(out);
    VRIX_ENSURE(out->data != NULL || out->size == 0, VRIX_ERR_NULL);
    VRIX_ENSURE(label->data != NULL || label->size == 0, VRIX_ERR_NULL);
    const EVP_MD *md = NULL;
    VRIX_GUARD(prf_digest(conn, &md));

    struct vrix_stuffer joined = { 0 };
    const uint8_t *second = NULL;
    size_t second_len = 0;
    /* seed_c counts only when seed_b is given; with neither, the second seed is null with length
       0. */
    if (seed_b != NULL) {
        second = seed_b->data;
        second_len = seed_b->size;
        if (seed_c != NULL) {
            /* Added in 64 bits because a 32-bit sum could wrap: 0xFFFFFFFF + 1 would give 0 and a
               far too small allocation. */
            VRIX_ENSURE((uint64_t) seed_b->size + seed_c->size <= UINT32_MAX, VRIX_ERR_INTEGER_OVERFLOW);
            VRIX_GUARD(vrix_stuffer_alloc(&joined, seed_b->size + seed_c->size));
            int rc = vrix_stuffer_write(&joined, seed_b);
            if (rc == 0) {
                rc = vrix_stuffer_write(&joined, seed_c);
            }
            if (rc != 0) {
                vrix_stuffer_free(&joined);
                return -1;
            }
            second = joined.blob.data;
            second_len = joined.write_cursor;
        }
    }
    int ok = CRYPTO_tls1_prf(md, out->data, out->size, secret->data, secret->size, (const char *) label->data,
                             label->size, seed_a->data, seed_a->size, second, second_len);
    /* second may point into joined, so this waits for the PRF to finish, and it comes before the
       check of ok so that a failed derivation releases the buffer too. */
    VRIX_GUARD(vrix_stuffer_free(&joined));
    VRIX_ENSURE(ok == 1, VRIX_ERR_PRF_DERIVE);
    return 0;
}
