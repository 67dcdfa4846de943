/* Until the full chain validator is linked in, a peer chain is accepted only by a validator told
 * to skip validation: then the leaf's key is taken as it is. Any other validator refuses the
 * chain, so nothing unverified passes. The validator's own definition replaces this one. */
#include "vrix/vrix_connection.h"
#include "vrix/vrix_errno.h"
#include "vrix/vrix_pkey.h"
#include "vrix/vrix_stuffer.h"
#include "vrix/vrix_x509_validator.h"

int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len,
                                            vrix_pkey_type *pkey_type, struct vrix_pkey *public_key_out)
    __attribute__((weak));

int vrix_x509_validator_validate_cert_chain(struct vrix_x509_validator *validator, struct vrix_connection *conn,
                                            uint8_t *cert_chain_in, uint32_t cert_chain_len,
                                            vrix_pkey_type *pkey_type, struct vrix_pkey *public_key_out)
{
    VRIX_ENSURE_REF(validator);
    VRIX_ENSURE_REF(conn);
    VRIX_ENSURE_REF(cert_chain_in);
    VRIX_ENSURE_REF(pkey_type);
    VRIX_ENSURE_REF(public_key_out);
    VRIX_ENSURE(validator->skip_cert_validation, VRIX_ERR_CERT_UNTRUSTED);
    struct vrix_blob chain = { .data = cert_chain_in, .size = cert_chain_len };
    struct vrix_stuffer in = { 0 };
    VRIX_GUARD(vrix_stuffer_init_written(&in, &chain));
    uint32_t leaf_len = 0;
    VRIX_ENSURE(vrix_stuffer_read_uint24(&in, &leaf_len) == 0 && leaf_len > 0, VRIX_ERR_DECODE_CERTIFICATE);
    struct vrix_blob leaf = { .data = vrix_stuffer_raw_read(&in, leaf_len), .size = leaf_len };
    VRIX_ENSURE(leaf.data != NULL, VRIX_ERR_DECODE_CERTIFICATE);
    int type = VRIX_PKEY_TYPE_UNKNOWN;
    VRIX_GUARD(vrix_asn1der_to_public_key_and_type(public_key_out, &type, &leaf));
    *pkey_type = (vrix_pkey_type) type;
    return 0;
}
