#ifndef NVX_HTTP_HTTP_H
#define NVX_HTTP_HTTP_H

#include <nvx/common/byte_buf.h>
#include <nvx/common/logging.h>
#include <nvx/io/io.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;

#define NVX_C_HTTP_PACKAGE_ID 2

enum nvx_http_errors {
    NVX_ERROR_HTTP_UNKNOWN = NVX_ERROR_ENUM_BEGIN_RANGE(NVX_C_HTTP_PACKAGE_ID),
    NVX_ERROR_HTTP_HEADER_NOT_FOUND,
    NVX_ERROR_HTTP_INVALID_HEADER_FIELD,
    NVX_ERROR_HTTP_INVALID_HEADER_NAME,
    NVX_ERROR_HTTP_INVALID_HEADER_VALUE,
    NVX_ERROR_HTTP_INVALID_METHOD,
    NVX_ERROR_HTTP_INVALID_PATH,
    NVX_ERROR_HTTP_INVALID_STATUS_CODE,
    NVX_ERROR_HTTP_MISSING_BODY_STREAM,
    NVX_ERROR_HTTP_INVALID_BODY_STREAM,
    NVX_ERROR_HTTP_CONNECTION_CLOSED,
    NVX_ERROR_HTTP_SWITCHED_PROTOCOLS,
    NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL,
    NVX_ERROR_HTTP_REACTION_REQUIRED,
    NVX_ERROR_HTTP_DATA_NOT_AVAILABLE,
    NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT,
    NVX_ERROR_HTTP_CALLBACK_FAILURE,
    NVX_ERROR_HTTP_WEBSOCKET_UPGRADE_FAILURE,
    NVX_ERROR_HTTP_WEBSOCKET_CLOSE_FRAME_SENT,
    NVX_ERROR_HTTP_WEBSOCKET_IS_MIDCHANNEL_HANDLER,
    NVX_ERROR_HTTP_CONNECTION_MANAGER_INVALID_STATE_FOR_ACQUIRE,
    NVX_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW,
    NVX_ERROR_HTTP_SERVER_CLOSED,
    NVX_ERROR_HTTP_PROXY_CONNECT_FAILED,
    NVX_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN,
    NVX_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE,
    NVX_ERROR_HTTP_PROTOCOL_ERROR,
    NVX_ERROR_HTTP_STREAM_IDS_EXHAUSTED,
    NVX_ERROR_HTTP_GOAWAY_RECEIVED,
    NVX_ERROR_HTTP_RST_STREAM_RECEIVED,
    NVX_ERROR_HTTP_RST_STREAM_SENT,
    NVX_ERROR_HTTP_STREAM_NOT_ACTIVATED,
    NVX_ERROR_HTTP_STREAM_HAS_COMPLETED,
    NVX_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING,
    NVX_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE,
    NVX_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE,
    NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE,
    NVX_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED,
    NVX_ERROR_HTTP_STREAM_MANAGER_SHUTTING_DOWN,
    NVX_ERROR_HTTP_STREAM_MANAGER_CONNECTION_ACQUIRE_FAILURE,
    NVX_ERROR_HTTP_STREAM_MANAGER_UNEXPECTED_HTTP_VERSION,
    NVX_ERROR_HTTP_WEBSOCKET_PROTOCOL_ERROR,
    NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED,
    NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED,
    NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT,
    NVX_ERROR_HTTP_CONNECTION_MANAGER_ACQUISITION_TIMEOUT,
    NVX_ERROR_HTTP_CONNECTION_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED,
    NVX_ERROR_HTTP_STREAM_CANCELLED,
    NVX_ERROR_HTTP_STREAM_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED,
    NVX_ERROR_HTTP_STREAM_MANAGER_ACQUISITION_TIMEOUT,

    NVX_ERROR_HTTP_END_RANGE = NVX_ERROR_ENUM_END_RANGE(NVX_C_HTTP_PACKAGE_ID)
};

enum nvx_http_log_subject {
    NVX_LS_HTTP_GENERAL = NVX_LOG_SUBJECT_BEGIN_RANGE(NVX_C_HTTP_PACKAGE_ID),
    NVX_LS_HTTP_CONNECTION,
    NVX_LS_HTTP_ENCODER,
    NVX_LS_HTTP_DECODER,
    NVX_LS_HTTP_SERVER,
    NVX_LS_HTTP_STREAM,
    NVX_LS_HTTP_CONNECTION_MANAGER,
    NVX_LS_HTTP_STREAM_MANAGER,
    NVX_LS_HTTP_WEBSOCKET,
    NVX_LS_HTTP_WEBSOCKET_SETUP,
    NVX_LS_HTTP_PROXY_NEGOTIATION,
};

enum nvx_http_method {
    NVX_HTTP_METHOD_UNKNOWN = 0,
    NVX_HTTP_METHOD_GET,
    NVX_HTTP_METHOD_HEAD,
    NVX_HTTP_METHOD_CONNECT,
    NVX_HTTP_METHOD_COUNT,
};

enum nvx_http_version {
    NVX_HTTP_VERSION_UNKNOWN = 0,
    NVX_HTTP_VERSION_1_0,
    NVX_HTTP_VERSION_1_1,
    NVX_HTTP_VERSION_2,
    NVX_HTTP_VERSION_COUNT,
};

/* The numbering is part of the interface: the codecs switch on these values. */
enum nvx_http_header_name {
    NVX_HTTP_HEADER_UNKNOWN = 0,
    NVX_HTTP_HEADER_METHOD,
    NVX_HTTP_HEADER_SCHEME,
    NVX_HTTP_HEADER_AUTHORITY,
    NVX_HTTP_HEADER_PATH,
    NVX_HTTP_HEADER_STATUS,
    NVX_HTTP_HEADER_CONNECTION,
    NVX_HTTP_HEADER_CONTENT_LENGTH,
    NVX_HTTP_HEADER_EXPECT,
    NVX_HTTP_HEADER_TRANSFER_ENCODING,
    NVX_HTTP_HEADER_COOKIE,
    NVX_HTTP_HEADER_SET_COOKIE,
    NVX_HTTP_HEADER_HOST,
    NVX_HTTP_HEADER_CACHE_CONTROL,
    NVX_HTTP_HEADER_MAX_FORWARDS,
    NVX_HTTP_HEADER_PRAGMA,
    NVX_HTTP_HEADER_RANGE,
    NVX_HTTP_HEADER_TE,
    NVX_HTTP_HEADER_CONTENT_ENCODING,
    NVX_HTTP_HEADER_CONTENT_TYPE,
    NVX_HTTP_HEADER_CONTENT_RANGE,
    NVX_HTTP_HEADER_TRAILER,
    NVX_HTTP_HEADER_WWW_AUTHENTICATE,
    NVX_HTTP_HEADER_AUTHORIZATION,
    NVX_HTTP_HEADER_PROXY_AUTHENTICATE,
    NVX_HTTP_HEADER_PROXY_AUTHORIZATION,
    NVX_HTTP_HEADER_AGE,
    NVX_HTTP_HEADER_EXPIRES,
    NVX_HTTP_HEADER_DATE,
    NVX_HTTP_HEADER_LOCATION,
    NVX_HTTP_HEADER_RETRY_AFTER,
    NVX_HTTP_HEADER_VARY,
    NVX_HTTP_HEADER_WARNING,
    NVX_HTTP_HEADER_UPGRADE,
    NVX_HTTP_HEADER_KEEP_ALIVE,
    NVX_HTTP_HEADER_PROXY_CONNECTION,
    NVX_HTTP_HEADER_X_NVZ_SECURITY_TOKEN,
    NVX_HTTP_HEADER_X_NVZ_ZIBSESSION_TOKEN,
    NVX_HTTP_HEADER_COUNT,
};

#define NVX_HTTP_STATUS_CODE_UNKNOWN (-1)

NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_get;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_head;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_post;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_put;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_delete;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_connect;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_method_options;

NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_header_method;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_header_scheme;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_header_authority;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_header_path;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_header_status;

NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_scheme_http;
NVX_COMMON_API extern const struct nvx_byte_cursor nvx_http_scheme_https;

/* Not counted: the first init acts, later ones do nothing; the first clean-up tears everything down. */
/* NVX_OP_ERR (NVX_ERROR_OOM) when the library could not be set up: nothing of it is left, a later call tries again. */
NVX_COMMON_API int nvx_http_library_init(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_http_library_clean_up(void);
/* Ends the process when the library has not been initialised. */
NVX_COMMON_API void nvx_http_fatal_assert_library_initialized(void);

/* Case-sensitive: only "GET", "HEAD" and "CONNECT" have values; any other text is unknown. */
NVX_COMMON_API enum nvx_http_method nvx_http_str_to_method(struct nvx_byte_cursor cursor);
/* ASCII case-insensitive; unknown names give NVX_HTTP_HEADER_UNKNOWN. */
NVX_COMMON_API enum nvx_http_header_name nvx_http_str_to_header_name(struct nvx_byte_cursor cursor);
/* Exact bytes, for names already in lower case. */
NVX_COMMON_API enum nvx_http_header_name nvx_http_lowercase_str_to_header_name(struct nvx_byte_cursor cursor);
NVX_COMMON_API struct nvx_byte_cursor nvx_http_version_to_str(enum nvx_http_version version);
/* The standard reason phrase, or "" for a code without one. */
NVX_COMMON_API const char *nvx_http_status_text(int status_code);
NVX_COMMON_API bool nvx_http_error_code_is_retryable(int error_code);

NVX_EXTERN_C_END

#endif
