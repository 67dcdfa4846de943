#include <nvx/auth/signing.h>

#include <nvx/auth/credentials.h>
#include <nvx/auth/private/nvx_signing.h>
#include <nvx/cal/ecc.h>
#include <nvx/cal/hash.h>
#include <nvx/cal/hmac.h>
#include <nvx/common/allocator.h>
#include <nvx/common/encoding.h>
#include <nvx/common/error.h>
#include <nvx/common/logging.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>

static const struct nvx_byte_cursor s_secret_key_prefix = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("NVX4");
static const struct nvx_byte_cursor s_scope_terminator = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("nvx4_request");
static const struct nvx_byte_cursor s_credential_piece = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(" Credential=");
static const struct nvx_byte_cursor s_signed_headers_piece = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(", SignedHeaders=");
static const struct nvx_byte_cursor s_signature_piece = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(", Signature=");
static const struct nvx_byte_cursor s_masked_token = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("*****");

#define PADDED_SIGV4A_SIGNATURE_LENGTH 144
#define PADDING_BYTE '*'

static const char *s_algorithm_lines[2][3] = {
    {"NVX4-HMAC-SHA256", "NVX4-HMAC-SHA256-PAYLOAD", "NVX4-HMAC-SHA256-TRAILER"},
    {"NVX4-ECDSA-P256-SHA256", "NVX4-ECDSA-P256-SHA256-PAYLOAD", "NVX4-ECDSA-P256-SHA256-TRAILER"},
};

static int s_algorithm_line(const struct nvx_signing_config_nvx *config, struct nvx_byte_cursor *line) {
    int column;
    switch (config->signature_type) {
        case NVX_ST_HTTP_REQUEST_HEADERS:
        case NVX_ST_HTTP_REQUEST_QUERY_PARAMS:
        case NVX_ST_CANONICAL_REQUEST_HEADERS:
        case NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS:
            column = 0;
            break;
        case NVX_ST_HTTP_REQUEST_CHUNK:
        case NVX_ST_HTTP_REQUEST_EVENT:
            column = 1;
            break;
        case NVX_ST_HTTP_REQUEST_TRAILING_HEADERS:
            column = 2;
            break;
        default:
            return nvx_raise_error(NVX_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE);
    }
    int row = config->algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC ? 1 : 0;
    *line = nvx_byte_cursor_from_c_str(s_algorithm_lines[row][column]);
    return NVX_OP_SUCCESS;
}

int nvx_signing_build_string_to_sign(struct nvx_signing_state_nvx *state) {
    struct nvx_byte_cursor line;
    if (s_algorithm_line(&state->config, &line)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_buf *out = &state->string_to_sign;
    struct nvx_byte_cursor date = nvx_byte_cursor_from_buf(&state->date);
    struct nvx_byte_cursor scope = nvx_byte_cursor_from_buf(&state->credential_scope);
    struct nvx_byte_cursor payload = nvx_byte_cursor_from_buf(&state->string_to_sign_payload);
    nvx_byte_buf_reset(out, true);
    if (nvx_byte_buf_append_dynamic(out, &line) || nvx_byte_buf_append_byte_dynamic(out, '\n') ||
        nvx_byte_buf_append_dynamic(out, &date) || nvx_byte_buf_append_byte_dynamic(out, '\n') ||
        nvx_byte_buf_append_dynamic(out, &scope) || nvx_byte_buf_append_byte_dynamic(out, '\n') ||
        nvx_byte_buf_append_dynamic(out, &payload)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* HMAC-SHA256(key, data) into a fresh 32-byte buffer, which the caller wipes. */
static int s_hmac_step(
    struct nvx_allocator *allocator,
    const struct nvx_byte_buf *key,
    struct nvx_byte_cursor data,
    struct nvx_byte_buf *out) {
    if (nvx_byte_buf_init(out, allocator, NVX_SHA256_LEN)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor key_cursor = nvx_byte_cursor_from_buf(key);
    return nvx_sha256_hmac_compute(allocator, &key_cursor, &data, out, 0);
}

static int s_compute_hmac_signature(struct nvx_signing_state_nvx *state) {
    struct nvx_allocator *allocator = state->allocator;
    struct nvx_byte_cursor secret = nvx_credentials_get_secret_access_key(state->config.credentials);
    struct nvx_byte_buf keys[5];
    for (size_t i = 0; i < 5; ++i) {
        NVX_ZERO_STRUCT(keys[i]);
    }
    struct nvx_byte_buf signature;
    NVX_ZERO_STRUCT(signature);
    int result = NVX_OP_ERR;
    struct nvx_byte_cursor short_date = nvx_byte_cursor_from_buf(&state->date);
    if (short_date.len > 8) {
        short_date.len = 8;
    }
    struct nvx_byte_cursor string_to_sign = nvx_byte_cursor_from_buf(&state->string_to_sign);
    if (nvx_byte_buf_init(&keys[0], allocator, s_secret_key_prefix.len + secret.len) ||
        nvx_byte_buf_append_dynamic(&keys[0], &s_secret_key_prefix) || nvx_byte_buf_append_dynamic(&keys[0], &secret) ||
        s_hmac_step(allocator, &keys[0], short_date, &keys[1]) ||
        s_hmac_step(allocator, &keys[1], state->config.region, &keys[2]) ||
        s_hmac_step(allocator, &keys[2], state->config.service, &keys[3]) ||
        s_hmac_step(allocator, &keys[3], s_scope_terminator, &keys[4]) ||
        s_hmac_step(allocator, &keys[4], string_to_sign, &signature)) {
        goto done;
    }
    struct nvx_byte_cursor raw = nvx_byte_cursor_from_buf(&signature);
    nvx_byte_buf_reset(&state->signature, true);
    result = nvx_hex_encode_append_dynamic(&raw, &state->signature);

done:
    for (size_t i = 0; i < 5; ++i) {
        nvx_byte_buf_clean_up_secure(&keys[i]);
    }
    nvx_byte_buf_clean_up_secure(&signature);
    return result;
}

static int s_compute_ecdsa_signature(struct nvx_signing_state_nvx *state) {
    struct nvx_ecc_key_pair *key = nvx_credentials_get_ecc_key_pair(state->config.credentials);
    if (key == NULL) {
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CREDENTIALS);
    }
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    struct nvx_byte_cursor string_to_sign = nvx_byte_cursor_from_buf(&state->string_to_sign);
    struct nvx_byte_buf der;
    if (nvx_sha256_compute(state->allocator, &string_to_sign, &digest, 0) ||
        nvx_byte_buf_init(&der, state->allocator, nvx_ecc_key_pair_signature_length(key))) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
    int result = nvx_ecc_key_pair_sign_message(key, &digest_cursor, &der);
    if (result == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor der_cursor = nvx_byte_cursor_from_buf(&der);
        nvx_byte_buf_reset(&state->signature, true);
        result = nvx_hex_encode_append_dynamic(&der_cursor, &state->signature);
    }
    nvx_byte_buf_clean_up(&der);
    return result;
}

static int s_compute_signature(struct nvx_signing_state_nvx *state) {
    switch (state->config.algorithm) {
        case NVX_SIGNING_ALGORITHM_V4:
        case NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS:
            return s_compute_hmac_signature(state);
        case NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC:
            return s_compute_ecdsa_signature(state);
        default:
            return nvx_raise_error(NVX_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
    }
}

int nvx_signing_build_authorization_value(struct nvx_signing_state_nvx *state) {
    if (s_compute_signature(state)) {
        return NVX_OP_ERR;
    }
    const struct nvx_signing_config_nvx *config = &state->config;
    struct nvx_byte_cursor signature = nvx_byte_cursor_from_buf(&state->signature);
    struct nvx_byte_buf *value = &state->scratch_buf;
    nvx_byte_buf_reset(value, true);
    switch (config->signature_type) {
        case NVX_ST_HTTP_REQUEST_HEADERS:
        case NVX_ST_CANONICAL_REQUEST_HEADERS: {
            struct nvx_byte_cursor line;
            struct nvx_byte_cursor access_key_id = nvx_credentials_get_access_key_id(config->credentials);
            struct nvx_byte_cursor scope = nvx_byte_cursor_from_buf(&state->credential_scope);
            struct nvx_byte_cursor signed_headers = nvx_byte_cursor_from_buf(&state->signed_headers);
            struct nvx_byte_cursor name = nvx_byte_cursor_from_string(g_nvx_signing_authorization_header_name);
            if (s_algorithm_line(config, &line) || nvx_byte_buf_append_dynamic(value, &line) ||
                nvx_byte_buf_append_dynamic(value, &s_credential_piece) ||
                nvx_byte_buf_append_dynamic(value, &access_key_id) || nvx_byte_buf_append_byte_dynamic(value, '/') ||
                nvx_byte_buf_append_dynamic(value, &scope) ||
                nvx_byte_buf_append_dynamic(value, &s_signed_headers_piece) ||
                nvx_byte_buf_append_dynamic(value, &signed_headers) ||
                nvx_byte_buf_append_dynamic(value, &s_signature_piece) ||
                nvx_byte_buf_append_dynamic(value, &signature)) {
                return NVX_OP_ERR;
            }
            struct nvx_byte_cursor value_cursor = nvx_byte_cursor_from_buf(value);
            if (nvx_signing_result_append_property_list(
                    &state->result, g_nvx_http_headers_property_list_name, &name, &value_cursor)) {
                return NVX_OP_ERR;
            }
            break;
        }
        case NVX_ST_HTTP_REQUEST_QUERY_PARAMS:
        case NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS: {
            struct nvx_byte_cursor name = nvx_byte_cursor_from_string(g_nvx_signing_authorization_query_param_name);
            if (nvx_byte_buf_append_dynamic(value, &signature) ||
                nvx_signing_result_append_property_list(
                    &state->result, g_nvx_http_query_params_property_list_name, &name, &signature)) {
                return NVX_OP_ERR;
            }
            break;
        }
        default:
            if (nvx_byte_buf_append_dynamic(value, &signature)) {
                return NVX_OP_ERR;
            }
            break;
    }

    if (config->algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC &&
        (config->signature_type == NVX_ST_HTTP_REQUEST_CHUNK ||
         config->signature_type == NVX_ST_HTTP_REQUEST_TRAILING_HEADERS)) {
        while (state->signature.len < PADDED_SIGV4A_SIGNATURE_LENGTH) {
            if (nvx_byte_buf_append_byte_dynamic(&state->signature, PADDING_BYTE)) {
                return NVX_OP_ERR;
            }
        }
        signature = nvx_byte_cursor_from_buf(&state->signature);
    }
    if (nvx_signing_result_set_property(&state->result, g_nvx_signature_property_name, &signature)) {
        return NVX_OP_ERR;
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_SIGNING,
        "(id=%p) Http request successfully built final authorization value via algorithm %s, with contents \n%.*s\n",
        (void *)state->signable,
        nvx_signing_algorithm_to_string(config->algorithm),
        (int)value->len,
        (const char *)value->buffer);
    return NVX_OP_SUCCESS;
}

/* ---- log text without the session token ---- */

/* Replaces every occurrence of needle in the buffer by "*****". */
static int s_mask_occurrences(struct nvx_byte_buf *text, struct nvx_byte_cursor needle, struct nvx_byte_buf *scratch) {
    if (needle.len == 0) {
        return NVX_OP_SUCCESS;
    }
    nvx_byte_buf_reset(scratch, true);
    struct nvx_byte_cursor rest = nvx_byte_cursor_from_buf(text);
    struct nvx_byte_cursor found;
    while (nvx_byte_cursor_find_exact(&rest, &needle, &found) == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor before = {.ptr = rest.ptr, .len = (size_t)(found.ptr - rest.ptr)};
        if (nvx_byte_buf_append_dynamic_secure(scratch, &before) ||
            nvx_byte_buf_append_dynamic_secure(scratch, &s_masked_token)) {
            return NVX_OP_ERR;
        }
        nvx_byte_cursor_advance(&rest, before.len + needle.len);
    }
    nvx_reset_error();
    if (nvx_byte_buf_append_dynamic_secure(scratch, &rest)) {
        return NVX_OP_ERR;
    }
    nvx_byte_buf_reset(text, true);
    struct nvx_byte_cursor masked = nvx_byte_cursor_from_buf(scratch);
    return nvx_byte_buf_append_dynamic_secure(text, &masked);
}

/* A copy of text for the log, with the session token masked raw and URI-encoded. Zeroed by the caller. */
static int s_masked_copy(
    struct nvx_allocator *allocator,
    const struct nvx_credentials *credentials,
    struct nvx_byte_cursor text,
    struct nvx_byte_buf *out) {
    if (nvx_byte_buf_init_copy_from_cursor(out, allocator, text)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor token = credentials ? nvx_credentials_get_session_token(credentials) : (struct nvx_byte_cursor){0};
    if (token.len == 0) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_byte_buf encoded;
    struct nvx_byte_buf scratch;
    NVX_ZERO_STRUCT(encoded);
    NVX_ZERO_STRUCT(scratch);
    int result = NVX_OP_ERR;
    if (nvx_byte_buf_init(&encoded, allocator, token.len * 3) == NVX_OP_SUCCESS &&
        nvx_byte_buf_init(&scratch, allocator, text.len + 16) == NVX_OP_SUCCESS &&
        nvx_byte_buf_append_encoding_uri_param(&encoded, &token) == NVX_OP_SUCCESS &&
        s_mask_occurrences(out, nvx_byte_cursor_from_buf(&encoded), &scratch) == NVX_OP_SUCCESS &&
        s_mask_occurrences(out, token, &scratch) == NVX_OP_SUCCESS) {
        result = NVX_OP_SUCCESS;
    }
    nvx_byte_buf_clean_up_secure(&encoded);
    nvx_byte_buf_clean_up_secure(&scratch);
    if (result != NVX_OP_SUCCESS) {
        nvx_byte_buf_clean_up_secure(out);
    }
    return result;
}

/* ---- the signing ---- */

static int s_error_or_unknown(void) {
    int error = nvx_last_error();
    return error != 0 ? error : NVX_ERROR_UNKNOWN;
}

static void s_perform_signing(struct nvx_signing_state_nvx *state) {
    const char *algorithm = nvx_signing_algorithm_to_string(state->config.algorithm);
    void *id = (void *)state->signable;
    if (state->error_code != 0) {
        goto on_error;
    }
    if (nvx_credentials_is_anonymous(state->config.credentials)) {
        state->on_complete(&state->result, 0, state->user_data);
        goto done;
    }
    nvx_reset_error();
    if (nvx_signing_build_canonical_request(state)) {
        state->error_code = s_error_or_unknown();
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING,
            "(id=%p) Signing failed to build canonical request via algorithm %s, error %d(%s)",
            id,
            algorithm,
            state->error_code,
            nvx_error_debug_str(state->error_code));
        goto on_error;
    }
    if (nvx_logger_get() != NULL) {
        struct nvx_byte_buf masked;
        if (s_masked_copy(
                state->allocator,
                state->config.credentials,
                nvx_byte_cursor_from_buf(&state->canonical_request),
                &masked) == NVX_OP_SUCCESS) {
            NVX_LOGF_INFO(
                NVX_LS_AUTH_SIGNING,
                "(id=%p) Signing successfully built canonical request for algorithm %s, with contents \n%.*s\n",
                id,
                algorithm,
                (int)masked.len,
                (const char *)masked.buffer);
            nvx_byte_buf_clean_up_secure(&masked);
        }
    }
    nvx_reset_error();
    if (nvx_signing_build_string_to_sign(state)) {
        state->error_code = s_error_or_unknown();
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING,
            "(id=%p) Signing failed to build string-to-sign via algorithm %s, error %d(%s)",
            id,
            algorithm,
            state->error_code,
            nvx_error_debug_str(state->error_code));
        goto on_error;
    }
    NVX_LOGF_INFO(
        NVX_LS_AUTH_SIGNING,
        "(id=%p) Signing successfully built string-to-sign via algorithm %s, with contents \n%.*s\n",
        id,
        algorithm,
        (int)state->string_to_sign.len,
        (const char *)state->string_to_sign.buffer);
    nvx_reset_error();
    if (nvx_signing_build_authorization_value(state)) {
        state->error_code = s_error_or_unknown();
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING,
            "(id=%p) Signing failed to build final authorization value via algorithm %s",
            id,
            algorithm);
        goto on_error;
    }
    state->on_complete(&state->result, 0, state->user_data);
    goto done;

on_error:
    state->on_complete(NULL, state->error_code, state->user_data);
done:
    nvx_signing_state_destroy(state);
}

static bool s_needs_ecc_credentials(const struct nvx_signing_state_nvx *state, const struct nvx_credentials *credentials) {
    return state->config.algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC && credentials != NULL &&
           !nvx_credentials_is_anonymous(credentials) && nvx_credentials_get_ecc_key_pair(credentials) == NULL;
}

static void s_on_credentials(struct nvx_credentials *credentials, int error_code, void *user_data) {
    struct nvx_signing_state_nvx *state = user_data;
    if (credentials != NULL) {
        if (s_needs_ecc_credentials(state, credentials)) {
            state->config.credentials = nvx_credentials_new_ecc_from_nvx_credentials(state->allocator, credentials);
            if (state->config.credentials == NULL) {
                error_code = s_error_or_unknown();
            }
        } else {
            nvx_credentials_acquire(credentials);
            state->config.credentials = credentials;
        }
    }
    if (state->config.credentials == NULL) {
        int reported = error_code != 0 ? error_code : NVX_ERROR_UNKNOWN;
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING,
            "(id=%p) Credentials Provider failed to source credentials with error %d(%s)",
            (void *)state->signable,
            reported,
            nvx_error_debug_str(reported));
        state->error_code = NVX_AUTH_SIGNING_NO_CREDENTIALS;
    }
    s_perform_signing(state);
}

int nvx_sign_request_nvx(
    struct nvx_allocator *allocator,
    const struct nvx_signable *signable,
    const struct nvx_signing_config_nvx *config,
    nvx_signing_complete_fn *on_complete,
    void *user_data) {
    if (config == NULL || config->config_type != NVX_SIGNING_CONFIG_NVX) {
        return nvx_raise_error(NVX_AUTH_SIGNING_MISMATCHED_CONFIGURATION);
    }
    struct nvx_signing_state_nvx *state = nvx_signing_state_new(allocator, config, signable, on_complete, user_data);
    if (state == NULL) {
        return NVX_OP_ERR;
    }
    if (state->config.credentials != NULL) {
        if (s_needs_ecc_credentials(state, state->config.credentials)) {
            const struct nvx_credentials *ecc =
                nvx_credentials_new_ecc_from_nvx_credentials(allocator, state->config.credentials);
            if (ecc == NULL) {
                nvx_signing_state_destroy(state);
                return NVX_OP_ERR;
            }
            nvx_credentials_release(state->config.credentials);
            state->config.credentials = ecc;
        }
        s_perform_signing(state);
        return NVX_OP_SUCCESS;
    }
    if (nvx_credentials_provider_get_credentials(state->config.credentials_provider, s_on_credentials, state)) {
        nvx_signing_state_destroy(state);
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* ---- verification ---- */

struct nvx_byte_cursor nvx_trim_padded_sigv4a_signature(struct nvx_byte_cursor signature) {
    while (signature.len > 0 && signature.ptr[0] == PADDING_BYTE) {
        nvx_byte_cursor_advance(&signature, 1);
    }
    while (signature.len > 0 && signature.ptr[signature.len - 1] == PADDING_BYTE) {
        --signature.len;
    }
    return signature;
}

int nvx_validate_v4a_authorization_value(
    struct nvx_allocator *allocator,
    struct nvx_ecc_key_pair *ecc_key,
    struct nvx_byte_cursor string_to_sign,
    struct nvx_byte_cursor signature_value) {
    if (allocator == NULL || ecc_key == NULL) {
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    NVX_LOGF_DEBUG(
        NVX_LS_AUTH_SIGNING,
        "(id=%p) Verifying v4a auth value: \n%.*s\n\nusing string-to-sign: \n%.*s\n\n",
        (void *)ecc_key,
        (int)signature_value.len,
        (const char *)signature_value.ptr,
        (int)string_to_sign.len,
        (const char *)string_to_sign.ptr);
    struct nvx_byte_cursor trimmed = nvx_trim_padded_sigv4a_signature(signature_value);
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    struct nvx_byte_buf der;
    if (nvx_byte_buf_init(&der, allocator, trimmed.len / 2 + 1)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    if (nvx_hex_decode(&trimmed, &der) == NVX_OP_SUCCESS &&
        nvx_sha256_compute(allocator, &string_to_sign, &digest, 0) == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
        struct nvx_byte_cursor der_cursor = nvx_byte_cursor_from_buf(&der);
        result = nvx_ecc_key_pair_verify_signature(ecc_key, &digest_cursor, &der_cursor);
    }
    nvx_byte_buf_clean_up(&der);
    if (result != NVX_OP_SUCCESS) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Signature does not validate");
        return nvx_raise_error(NVX_AUTH_SIGV4A_SIGNATURE_VALIDATION_FAILURE);
    }
    return NVX_OP_SUCCESS;
}

int nvx_verify_sigv4a_signing(
    struct nvx_allocator *allocator,
    const struct nvx_signable *signable,
    const struct nvx_signing_config_nvx *config,
    struct nvx_byte_cursor expected_canonical_request,
    struct nvx_byte_cursor signature,
    struct nvx_byte_cursor ecc_key_pub_x,
    struct nvx_byte_cursor ecc_key_pub_y) {
    if (config == NULL || config->config_type != NVX_SIGNING_CONFIG_NVX) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Signing config is not an NVX signing config");
        return nvx_raise_error(NVX_AUTH_SIGNING_MISMATCHED_CONFIGURATION);
    }
    if (nvx_validate_nvx_signing_config_nvx(config)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Signing config failed validation");
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    if (config->algorithm != NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Signing algorithm is not V4_ASYMMETRIC");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    if (config->credentials == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "NVX credentials were not provided/null");
        return nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    struct nvx_signing_state_nvx *state = nvx_signing_state_new(allocator, config, signable, NULL, NULL);
    if (state == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Unable to create new signing state");
        return NVX_OP_ERR;
    }
    struct nvx_ecc_key_pair *public_key = NULL;
    int result = NVX_OP_ERR;
    if (nvx_logger_get() != NULL) {
        struct nvx_byte_buf masked;
        if (s_masked_copy(allocator, config->credentials, expected_canonical_request, &masked) == NVX_OP_SUCCESS) {
            NVX_LOGF_DEBUG(
                NVX_LS_AUTH_SIGNING,
                "(id=%p) Verifying v4a signature: \n%.*s\n\nagainst expected canonical request: \n%.*s\n\nusing ecc "
                "key:\n X:%.*s\n Y:%.*s\n\n",
                (void *)signable,
                (int)signature.len,
                (const char *)signature.ptr,
                (int)masked.len,
                (const char *)masked.buffer,
                (int)ecc_key_pub_x.len,
                (const char *)ecc_key_pub_x.ptr,
                (int)ecc_key_pub_y.len,
                (const char *)ecc_key_pub_y.ptr);
            nvx_byte_buf_clean_up_secure(&masked);
        }
    }
    public_key = nvx_ecc_key_new_from_hex_coordinates(allocator, NVX_CAL_ECDSA_P256, ecc_key_pub_x, ecc_key_pub_y);
    if (public_key == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Unable to create an ECC key from provided coordinates");
        goto done;
    }
    if (s_needs_ecc_credentials(state, state->config.credentials)) {
        const struct nvx_credentials *ecc =
            nvx_credentials_new_ecc_from_nvx_credentials(allocator, state->config.credentials);
        if (ecc == NULL) {
            NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Unable to create ECC from provided credentials");
            goto done;
        }
        nvx_credentials_release(state->config.credentials);
        state->config.credentials = ecc;
    }
    if (nvx_signing_build_canonical_request(state)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Unable to canonicalize request for signing");
        goto done;
    }
    struct nvx_byte_cursor canonical = nvx_byte_cursor_from_buf(&state->canonical_request);
    if (!nvx_byte_cursor_eq(&canonical, &expected_canonical_request)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Canonicalized request and expected canonical request do not match");
        nvx_raise_error(NVX_AUTH_CANONICAL_REQUEST_MISMATCH);
        goto done;
    }
    if (nvx_signing_build_string_to_sign(state)) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "Unable to build string to sign from canonical request");
        goto done;
    }
    result = nvx_validate_v4a_authorization_value(
        allocator, public_key, nvx_byte_cursor_from_buf(&state->string_to_sign), signature);

done:
    nvx_ecc_key_pair_release(public_key);
    nvx_signing_state_destroy(state);
    return result;
}
