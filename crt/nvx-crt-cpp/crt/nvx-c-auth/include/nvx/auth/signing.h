#ifndef NVX_AUTH_SIGNING_H
#define NVX_AUTH_SIGNING_H

#include <nvx/auth/signable.h>
#include <nvx/auth/signing_config.h>
#include <nvx/auth/signing_result.h>

NVX_EXTERN_C_BEGIN

struct nvx_ecc_key_pair;

/* Called exactly once per accepted signing; the result (null on failure) is valid only during the call. */
typedef void(nvx_signing_complete_fn)(struct nvx_signing_result *result, int error_code, void *user_data);

/*
 * Signs the signable: 0 when the signing was started (the callback runs, possibly before this returns), -1 when it
 * was refused (the callback does not run).
 */
NVX_COMMON_API int nvx_sign_request_nvx(
    struct nvx_allocator *allocator,
    const struct nvx_signable *signable,
    const struct nvx_signing_config_nvx *config,
    nvx_signing_complete_fn *on_complete,
    void *user_data);

/*
 * Checks an asymmetric signature (hex, "*" padding allowed) of the signable against a P-256 public key given by
 * hex coordinates, after checking that the request canonicalises to the expected canonical request.
 */
NVX_COMMON_API int nvx_verify_sigv4a_signing(
    struct nvx_allocator *allocator,
    const struct nvx_signable *signable,
    const struct nvx_signing_config_nvx *config,
    struct nvx_byte_cursor expected_canonical_request,
    struct nvx_byte_cursor signature,
    struct nvx_byte_cursor ecc_key_pub_x,
    struct nvx_byte_cursor ecc_key_pub_y);

/* 0 when the hex DER signature (padding allowed) verifies over the SHA-256 of the string to sign. */
NVX_COMMON_API int nvx_validate_v4a_authorization_value(
    struct nvx_allocator *allocator,
    struct nvx_ecc_key_pair *ecc_key,
    struct nvx_byte_cursor string_to_sign,
    struct nvx_byte_cursor signature_value);

/* The signature without its leading and trailing "*" padding. */
NVX_COMMON_API struct nvx_byte_cursor nvx_trim_padded_sigv4a_signature(struct nvx_byte_cursor signature);

NVX_EXTERN_C_END

#endif
