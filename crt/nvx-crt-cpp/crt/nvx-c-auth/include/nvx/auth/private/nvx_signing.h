#ifndef NVX_AUTH_PRIVATE_NVX_SIGNING_H
#define NVX_AUTH_PRIVATE_NVX_SIGNING_H

#include <nvx/auth/signable.h>
#include <nvx/auth/signing.h>
#include <nvx/auth/signing_config.h>
#include <nvx/auth/signing_result.h>
#include <nvx/common/byte_buf.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

/*
 * Everything one signing builds, in one pass. The buffers hold the session token at times: they are all zeroed
 * before they are freed.
 */
struct nvx_signing_state_nvx {
    struct nvx_allocator *allocator;
    const struct nvx_signable *signable;
    nvx_signing_complete_fn *on_complete;
    void *user_data;

    /* A copy of the caller's configuration; its cursors point into config_string_buffer. */
    struct nvx_signing_config_nvx config;
    struct nvx_byte_buf config_string_buffer;

    struct nvx_signing_result result;
    int error_code;

    struct nvx_byte_buf canonical_request;
    struct nvx_byte_buf string_to_sign;
    struct nvx_byte_buf signed_headers;
    struct nvx_byte_buf canonical_header_block;
    struct nvx_byte_buf payload_hash;
    struct nvx_byte_buf credential_scope;
    struct nvx_byte_buf access_credential_scope;
    struct nvx_byte_buf date;
    struct nvx_byte_buf signature;
    struct nvx_byte_buf string_to_sign_payload;
    struct nvx_byte_buf scratch_buf;

    char expiration_array[32];
};

/* Validates the configuration first; null on any failure. */
NVX_COMMON_API struct nvx_signing_state_nvx *nvx_signing_state_new(
    struct nvx_allocator *allocator,
    const struct nvx_signing_config_nvx *config,
    const struct nvx_signable *signable,
    nvx_signing_complete_fn *on_complete,
    void *user_data);
NVX_COMMON_API void nvx_signing_state_destroy(struct nvx_signing_state_nvx *state);

/*
 * Fills the date, the credential scopes, the payload hash and the string-to-sign payload, and for request signature
 * types the canonical request and signed headers; adds to the result the headers or parameters the signature covers.
 */
NVX_COMMON_API int nvx_signing_build_canonical_request(struct nvx_signing_state_nvx *state);

/* The algorithm's line in the string to sign and in the X-Nvz-Algorithm parameter, for request signature types. */
NVX_COMMON_API struct nvx_byte_cursor nvx_signing_request_algorithm_name(enum nvx_signing_algorithm algorithm);

/* The string to sign from the canonical request's pieces, then the signature value (lower-case hex). */
NVX_COMMON_API int nvx_signing_build_string_to_sign(struct nvx_signing_state_nvx *state);
/* The Authorization header, signature parameter and signature property of the result. */
NVX_COMMON_API int nvx_signing_build_authorization_value(struct nvx_signing_state_nvx *state);

NVX_EXTERN_C_END

#endif
