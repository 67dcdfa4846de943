/* Certificate revocation lists the application supplies per certificate of the peer's chain. */
#include "vrix/vrix_crl.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <time.h>

#include "vrix/vrix_array.h"
#include "vrix/vrix_config.h"
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_mem.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_stuffer_text.h"
#include "vrix/vrix_x509_validator.h"

struct vrix_crl *vrix_crl_new(void)
{
    uint8_t *memory = NULL;
    VRIX_ENSURE_PTR(vrix_alloc_object(&memory, sizeof(struct vrix_crl)) == 0, VRIX_ERR_ALLOC);
    struct vrix_crl *crl = (struct vrix_crl *) (void *) memory;
    /* Starts empty; the load step relies on NULL here to tell that nothing has been parsed yet. */
    crl->crl = NULL;
    return crl;
}

int vrix_crl_load_pem(struct vrix_crl *crl, uint8_t *pem, size_t len)
{
    VRIX_ENSURE_REF(crl);
    /* One object takes one CRL. A second load is refused, since overwriting the pointer would lose
       the first. */
    VRIX_ENSURE(crl->crl == NULL, VRIX_ERR_INVALID_ARGUMENT);
    VRIX_ENSURE(pem != NULL || len == 0, VRIX_ERR_NULL);
    /* The length is cast to 32 bits below; without this limit, 4 GiB plus 10 bytes would be read
       as 10. */
    VRIX_ENSURE(len <= UINT32_MAX, VRIX_ERR_INVALID_PEM);

    struct vrix_blob pem_blob = { 0 };
    struct vrix_stuffer pem_in = { 0 };
    VRIX_GUARD(vrix_blob_init(&pem_blob, pem, (uint32_t) len));
    VRIX_GUARD(vrix_stuffer_init_written(&pem_in, &pem_blob));
    struct vrix_stuffer der = { 0 };
    /* PEM text is longer than the DER it encodes, so the input length is a sufficient starting
       size. Empty input asks for 1 byte to avoid a zero-sized buffer. */
    VRIX_GUARD(vrix_stuffer_growable_alloc(&der, (uint32_t) len > 0 ? (uint32_t) len : 1));

    /* Parse errors are kept here and raised only after the DER buffer has been freed. */
    int result = 0;
    if (vrix_stuffer_crl_from_pem(&pem_in, &der) != 0) {
        result = VRIX_ERR_INVALID_PEM;
    } else {
        /* d2i_X509_CRL advances the pointer it is given, so it gets a copy and the buffer's own
           start stays intact for the free below. */
        const unsigned char *cursor = der.blob.data;
        X509_CRL *parsed = d2i_X509_CRL(NULL, &cursor, (long) vrix_stuffer_data_available(&der));
        if (parsed == NULL) {
            result = VRIX_ERR_INVALID_PEM;
        } else {
            crl->crl = parsed;
        }
    }
    VRIX_GUARD(vrix_stuffer_free(&der));
    VRIX_ENSURE(result == 0, result);
    return 0;
}

int vrix_crl_free(struct vrix_crl **crl)
{
    if (crl == NULL || *crl == NULL) {
        return 0;
    }
    /* X509_CRL_free accepts NULL, so an object that was never loaded can be freed as well. Lookups
       only borrow the CRL, so free it after validation no longer needs it. */
    X509_CRL_free((*crl)->crl);
    (*crl)->crl = NULL;
    VRIX_GUARD(vrix_free_object((uint8_t **) (void *) crl, sizeof(struct vrix_crl)));
    *crl = NULL;
    return 0;
}

int vrix_crl_get_issuer_hash(struct vrix_crl *crl, uint64_t *hash)
{
    VRIX_ENSURE_REF(crl);
    VRIX_ENSURE_REF(crl->crl);
    VRIX_ENSURE_REF(hash);
    X509_NAME *issuer = X509_CRL_get_issuer(crl->crl);
    VRIX_ENSURE_REF(issuer);
    const uint64_t value = X509_NAME_hash(issuer);
    /* A hash of 0 is treated as a library failure. The value is comparable with the one from
       vrix_crl_lookup_get_cert_issuer_hash, which lets the application match a CRL to a
       certificate. */
    VRIX_ENSURE(value != 0, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    *hash = value;
    return 0;
}

int vrix_crl_validate_active(struct vrix_crl *crl)
{
    VRIX_ENSURE_REF(crl);
    VRIX_ENSURE_REF(crl->crl);
    const ASN1_TIME *this_update = X509_CRL_get0_lastUpdate(crl->crl);
    VRIX_ENSURE_REF(this_update);
    /* With a NULL time X509_cmp_time compares against the current time. It returns 0 for an
       unreadable time, not for equality, and a negative value means the moment has been reached. */
    const int cmp = X509_cmp_time(this_update, NULL);
    VRIX_ENSURE(cmp != 0, VRIX_ERR_CRL_INVALID_THIS_UPDATE);
    VRIX_ENSURE(cmp < 0, VRIX_ERR_CRL_NOT_YET_VALID);
    return 0;
}

int vrix_crl_validate_not_expired(struct vrix_crl *crl)
{
    VRIX_ENSURE_REF(crl);
    VRIX_ENSURE_REF(crl->crl);
    const ASN1_TIME *next_update = X509_CRL_get0_nextUpdate(crl->crl);
    /* The nextUpdate field is optional in a CRL; without one there is no expiry to enforce. */
    if (next_update == NULL) {
        return 0;
    }
    const int cmp = X509_cmp_time(next_update, NULL);
    VRIX_ENSURE(cmp != 0, VRIX_ERR_CRL_INVALID_NEXT_UPDATE);
    VRIX_ENSURE(cmp > 0, VRIX_ERR_CRL_EXPIRED);
    return 0;
}

int vrix_crl_lookup_get_cert_issuer_hash(struct vrix_crl_lookup *lookup, uint64_t *hash)
{
    VRIX_ENSURE_REF(lookup);
    VRIX_ENSURE_REF(lookup->cert);
    VRIX_ENSURE_REF(hash);
    const uint64_t value = X509_issuer_name_hash(lookup->cert);
    VRIX_ENSURE(value != 0, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    *hash = value;
    return 0;
}

int vrix_crl_lookup_set(struct vrix_crl_lookup *lookup, struct vrix_crl *crl)
{
    VRIX_ENSURE_REF(lookup);
    VRIX_ENSURE_REF(crl);
    /* Only the pointer is stored, so the application still owns the CRL and must keep it alive
       until verification is over. */
    lookup->crl = crl;
    lookup->status = FINISHED;
    return 0;
}

int vrix_crl_lookup_ignore(struct vrix_crl_lookup *lookup)
{
    VRIX_ENSURE_REF(lookup);
    /* Finished with no CRL lets validation go on while this certificate adds nothing to the CRL
       stack. */
    lookup->crl = NULL;
    lookup->status = FINISHED;
    return 0;
}

int vrix_crl_invoke_lookup_callbacks(struct vrix_connection *conn, struct vrix_x509_validator *validator)
{
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(conn->config);
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(validator->cert_chain_from_wire);
    const int count = sk_X509_num(validator->cert_chain_from_wire);
    /* sk_X509_num gives -1 for a NULL stack, and cert_idx holds 16 bits; the range check covers
       both. */
    VRIX_ENSURE(count >= 0 && count <= UINT16_MAX, VRIX_ERR_SAFETY);

    struct vrix_array *list = vrix_array_new_with_capacity(sizeof(struct vrix_crl_lookup), (uint32_t) count);
    VRIX_ENSURE_REF(list);
    /* All entries exist before the first callback runs. The application may keep a lookup pointer
       and answer later, and adding entries then could move the array. */
    for (int i = 0; i < count; i++) {
        X509 *cert = sk_X509_value(validator->cert_chain_from_wire, i);
        struct vrix_crl_lookup *lookup = NULL;
        if (cert == NULL || vrix_array_pushback(list, (void **) &lookup) != 0) {
            (void) vrix_array_free(list);
            VRIX_BAIL(VRIX_ERR_NULL);
        }
        *lookup = (struct vrix_crl_lookup) { .status = AWAITING_RESPONSE, .cert = cert, .cert_idx = (uint16_t) i };
    }
    /* Frees the list of an earlier run, so lookup pointers handed out from it must no longer be
       used. */
    if (validator->crl_lookup_list != NULL) {
        VRIX_GUARD(vrix_array_free_p(&validator->crl_lookup_list));
    }
    validator->crl_lookup_list = list;

    vrix_crl_lookup_callback callback = (vrix_crl_lookup_callback) (void (*)(void)) conn->config->crl_lookup_cb;
    VRIX_ENSURE_REF(callback);
    for (int i = 0; i < count; i++) {
        struct vrix_crl_lookup *lookup = NULL;
        VRIX_GUARD(vrix_array_get(list, (uint32_t) i, (void **) &lookup));
        VRIX_ENSURE_REF(lookup);
        /* Success means only that the callback accepted the request; the answer may come later. A
           non-zero result stops the loop, so the remaining certificates are not asked about. */
        VRIX_ENSURE(callback(lookup, conn->config->crl_lookup_ctx) == 0, VRIX_ERR_CANCELLED);
    }
    return 0;
}

int vrix_crl_handle_lookup_callback_result(struct vrix_x509_validator *validator)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(validator->crl_lookup_list);
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(validator->crl_lookup_list, &count));
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_crl_lookup *lookup = NULL;
        VRIX_GUARD(vrix_array_get(validator->crl_lookup_list, i, (void **) &lookup));
        VRIX_ENSURE_REF(lookup);
        /* One unanswered lookup is enough to block. The state is recorded first, and the check can
           be repeated once the application has answered. */
        if (lookup->status == AWAITING_RESPONSE) {
            validator->state = VRIX_X509_VALIDATOR_AWAITING_CRL_CALLBACK;
            VRIX_BAIL(VRIX_ERR_ASYNC_BLOCKED);
        }
    }
    validator->state = VRIX_X509_VALIDATOR_READY_TO_VERIFY;
    return 0;
}

int vrix_crl_get_crls_from_lookup_list(struct vrix_x509_validator *validator, STACK_OF(X509_CRL) *crl_stack)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(validator->crl_lookup_list);
    VRIX_ENSURE_REF(crl_stack);
    uint32_t count = 0;
    VRIX_GUARD(vrix_array_num_elements(validator->crl_lookup_list, &count));
    for (uint32_t i = 0; i < count; i++) {
        struct vrix_crl_lookup *lookup = NULL;
        VRIX_GUARD(vrix_array_get(validator->crl_lookup_list, i, (void **) &lookup));
        VRIX_ENSURE_REF(lookup);
        if (lookup->crl == NULL) {
            continue;
        }
        VRIX_ENSURE_REF(lookup->crl->crl);
        /* The push takes no reference, so the stack must be released without freeing its elements.
           It returns the new element count, or 0 on failure. */
        VRIX_ENSURE(sk_X509_CRL_push(crl_stack, lookup->crl->crl) > 0, VRIX_ERR_INTERNAL_LIBCRYPTO_ERROR);
    }
    return 0;
}

int vrix_crl_ossl_verify_callback(int default_ossl_ret, X509_STORE_CTX *ctx)
{
    /* CRL validity times are the application's to enforce before it supplies a CRL. */
    switch (X509_STORE_CTX_get_error(ctx)) {
        /* Returning 1 tells OpenSSL to carry on despite the error. Only these four time errors are
           waived; others, such as a revoked certificate, keep OpenSSL's own verdict. */
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD: return 1;
        default: return default_ossl_ret;
    }
}
