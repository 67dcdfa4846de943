/*
 * Carries the settings of one signing: algorithm, kind of signature, scope fields, header filter
 * and source of credentials. A caller fills nvx_signing_config_nvx and passes it to a signing
 * call; nvx_signing_state_new validates it, copies the struct, duplicates the region, service and
 * signed body value and takes its own references to the credentials objects. The filter's user
 * data is copied as a bare pointer, so it must stay valid until the canonical headers are built.
 * The extern strings and cursors are shared constants that the signer writes into results and
 * canonical text.
 */
#ifndef NVX_AUTH_SIGNING_CONFIG_H
#define NVX_AUTH_SIGNING_CONFIG_H

#include <nvx/auth/auth.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/date_time.h>

NVX_EXTERN_C_BEGIN

struct nvx_credentials;
struct nvx_credentials_provider;
struct nvx_string;

enum nvx_signing_config_type {
    NVX_SIGNING_CONFIG_NVX = 1,
};

/* s_build_credential_scope accepts values from the first enumerator to the last, so a new
   algorithm must extend that range check. The asymmetric one leaves the region out of the scope
   and sends it as a separate header or parameter. */
enum nvx_signing_algorithm {
    NVX_SIGNING_ALGORITHM_V4 = 0,
    NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC = 1,
    NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS = 2,
};

/* Selects the builder in nvx_signing_build_canonical_request: a full request, a chunk, an event,
   trailing headers, or a canonical request that the signable already supplies. */
enum nvx_signature_type {
    NVX_ST_HTTP_REQUEST_HEADERS = 0,
    NVX_ST_HTTP_REQUEST_QUERY_PARAMS = 1,
    NVX_ST_HTTP_REQUEST_CHUNK = 2,
    NVX_ST_HTTP_REQUEST_EVENT = 3,
    NVX_ST_CANONICAL_REQUEST_HEADERS = 4,
    NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS = 5,
    NVX_ST_HTTP_REQUEST_TRAILING_HEADERS = 6,
};

enum nvx_signed_body_header_type {
    NVX_SBHT_NONE = 0,
    NVX_SBHT_X_NVZ_CONTENT_SHA256 = 1,
};

/* Bits of nvx_signing_config_nvx.flags. */
enum nvx_signing_config_flag {
    NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE = 1u << 0,
    /* Drops empty and "." segments and resolves "..", so "/a/./b/../c/" is signed as "/a/c/". */
    NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH = 1u << 1,
    NVX_SIGNING_FLAG_OMIT_SESSION_TOKEN = 1u << 2,
};

/* False leaves the header unsigned. */
typedef bool(nvx_should_sign_header_fn)(const struct nvx_byte_cursor *name, void *user_data);

struct nvx_signing_config_nvx {
    enum nvx_signing_config_type config_type;
    enum nvx_signing_algorithm algorithm;
    enum nvx_signature_type signature_type;
    struct nvx_byte_cursor region;
    struct nvx_byte_cursor service;
    struct nvx_date_time date;
    /* Null means no filter. It is asked about the signable's own headers; those that signing adds
       bypass it. */
    nvx_should_sign_header_fn *should_sign_header;
    void *should_sign_header_ud;
    uint32_t flags;
    /* When non-empty, the payload hash used in place of hashing the body. */
    struct nvx_byte_cursor signed_body_value;
    enum nvx_signed_body_header_type signed_body_header;
    const struct nvx_credentials *credentials;
    struct nvx_credentials_provider *credentials_provider;
    /* Validity of a query-signed request; 0 adds no expiration parameter. */
    uint64_t expiration_in_seconds;
};

NVX_COMMON_API const char *nvx_signing_algorithm_to_string(enum nvx_signing_algorithm algorithm);

/* 0, or -1 with NVX_AUTH_SIGNING_INVALID_CONFIGURATION or NVX_AUTH_SIGNING_INVALID_CREDENTIALS raised. */
NVX_COMMON_API int nvx_validate_nvx_signing_config_nvx(const struct nvx_signing_config_nvx *config);

extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_content_header_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_authorization_header_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_authorization_query_param_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_algorithm_query_param_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_credential_query_param_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_date_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_signed_headers_query_param_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_security_token_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_zibsession_token_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_expires_query_param_name;
extern NVX_COMMON_API const struct nvx_string *g_nvx_signing_region_set_name;

extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_empty_sha256;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_unsigned_payload;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_unsigned_payload_trailer;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_payload;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_payload_trailer;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_ecdsa_p256_sha256_payload;
extern NVX_COMMON_API const struct nvx_byte_cursor
    g_nvx_signed_body_value_streaming_nvx4_ecdsa_p256_sha256_payload_trailer;
extern NVX_COMMON_API const struct nvx_byte_cursor g_nvx_signed_body_value_streaming_nvx4_hmac_sha256_events;

NVX_EXTERN_C_END

#endif
