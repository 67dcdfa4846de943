#include <nvx/auth/signing_config.h>

#include <nvx/auth/credentials.h>
#include <nvx/auth/private/global_string.h>

NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_content_header_name, "x-nvz-content-sha256");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_authorization_header_name, "Authorization");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_authorization_query_param_name, "X-Nvz-Signature");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_algorithm_query_param_name, "X-Nvz-Algorithm");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_credential_query_param_name, "X-Nvz-Credential");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_date_name, "X-Nvz-Date");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_signed_headers_query_param_name, "X-Nvz-SignedHeaders");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_security_token_name, "X-Nvz-Security-Token");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_zibsession_token_name, "X-Nvz-Zibsession-Token");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_expires_query_param_name, "X-Nvz-Expires");
NVX_DEFINE_GLOBAL_STATIC_STRING(g_nvx_signing_region_set_name, "X-Nvz-Region-Set");

const struct nvx_byte_cursor g_nvx_signed_body_value_empty_sha256 =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
const struct nvx_byte_cursor g_nvx_signed_body_value_unsigned_payload =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("UNSIGNED-PAYLOAD");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_unsigned_payload_trailer =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-UNSIGNED-PAYLOAD-TRAILER");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_payload =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-NVX4-HMAC-SHA256-PAYLOAD");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_payload_trailer =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-NVX4-HMAC-SHA256-PAYLOAD-TRAILER");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_ecdsa_p256_sha256_payload =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-NVX4-ECDSA-P256-SHA256-PAYLOAD");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_ecdsa_p256_sha256_payload_trailer =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-NVX4-ECDSA-P256-SHA256-PAYLOAD-TRAILER");
const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_events =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("STREAMING-NVX4-HMAC-SHA256-EVENTS");

const char *nvx_signing_algorithm_to_string(enum nvx_signing_algorithm algorithm) {
    switch (algorithm) {
        case NVX_SIGNING_ALGORITHM_V4:
            return "SigV4";
        case NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC:
            return "SigV4Asymmetric";
        case NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS:
            return "SigV4ZibExpress";
        default:
            return "Unknown";
    }
}

static bool s_has_access_keys(const struct nvx_credentials *credentials) {
    return nvx_credentials_get_access_key_id(credentials).len > 0 &&
           nvx_credentials_get_secret_access_key(credentials).len > 0;
}

static bool s_v4_credentials_valid(const struct nvx_credentials *credentials) {
    return nvx_credentials_is_anonymous(credentials) || s_has_access_keys(credentials);
}

static bool s_any_credentials_valid(const struct nvx_credentials *credentials) {
    (void)credentials;
    return true;
}

static bool s_zib_express_credentials_valid(const struct nvx_credentials *credentials) {
    return !nvx_credentials_is_anonymous(credentials) && s_has_access_keys(credentials) &&
           nvx_credentials_get_session_token(credentials).len > 0;
}

/* What each algorithm asks of explicit credentials, and how a refusal reads ("%p": the configuration). */
static const struct {
    bool (*credentials_valid)(const struct nvx_credentials *credentials);
    const char *invalid_credentials_message;
    const char *missing_credentials_message;
} s_algorithm_rules[] = {
    [NVX_SIGNING_ALGORITHM_V4] =
        {s_v4_credentials_valid,
         "(id=%p) Sigv4 signing configured with invalid credentials",
         "(id=%p) Sigv4 signing config is missing a credentials provider or credentials"},
    [NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC] =
        {s_any_credentials_valid,
         NULL,
         "(id=%p) Sigv4 asymmetric signing config is missing a credentials provider or credentials"},
    [NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS] =
        {s_zib_express_credentials_valid,
         "(id=%p) Sigv4 Zib Express signing configured with invalid credentials",
         "(id=%p) Sigv4 Zib Express signing config is missing a credentials provider or credentials"},
};

int nvx_validate_nvx_signing_config_nvx(const struct nvx_signing_config_nvx *config) {
    if (config == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "NVX signing config is null");
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    if (config->signature_type == NVX_ST_HTTP_REQUEST_EVENT && config->algorithm != NVX_SIGNING_ALGORITHM_V4) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING, "(id=%p) Event signing is only supported for Sigv4 yet", (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    if (config->signature_type >= NVX_ST_HTTP_REQUEST_CHUNK && config->credentials == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING,
            "(id=%p) Chunk/event signing config must contain explicit credentials",
            (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    if (config->region.len == 0) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_SIGNING, "(id=%p) Signing config is missing a region identifier", (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    if (config->service.len == 0) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING, "(id=%p) Signing config is missing a service identifier", (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }

    if ((unsigned)config->algorithm >= NVX_ARRAY_SIZE(s_algorithm_rules)) {
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    const struct nvx_credentials *credentials = config->credentials;
    if (credentials != NULL && !s_algorithm_rules[config->algorithm].credentials_valid(credentials)) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING, s_algorithm_rules[config->algorithm].invalid_credentials_message, (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CREDENTIALS);
    }
    if (credentials == NULL && config->credentials_provider == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING, s_algorithm_rules[config->algorithm].missing_credentials_message, (const void *)config);
        return nvx_raise_error(NVX_AUTH_SIGNING_INVALID_CONFIGURATION);
    }
    return NVX_OP_SUCCESS;
}
