#ifndef NVX_AUTH_PRIVATE_LOGIN_TOKEN_H
#define NVX_AUTH_PRIVATE_LOGIN_TOKEN_H

/*
 * The cached token of a browser login: session credentials, a refresh token and the P-256 key that proves
 * possession. Read from and written back to the per-user cache; the refresh call's body, its proof header
 * (a "dpop+jwt" signed with ES256) and its answer.
 */

#include <nvx/auth/auth.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/date_time.h>

NVX_EXTERN_C_BEGIN

struct nvx_allocator;
struct nvx_json_value;

/* Text fields are cursors into the parsed document or into bytes a setter was given. */
struct nvx_login_token {
    struct nvx_allocator *allocator;
    struct nvx_json_value *document;
    struct nvx_byte_cursor access_key_id;
    struct nvx_byte_cursor secret_access_key;
    struct nvx_byte_cursor session_token;
    struct nvx_byte_cursor account_id;
    struct nvx_date_time expires_at;
    struct nvx_byte_cursor token_type;
    struct nvx_byte_cursor refresh_token;
    struct nvx_byte_cursor id_token;
    struct nvx_byte_cursor client_id;
    struct nvx_byte_cursor dpop_key;
    /* Empty when the file has none. */
    struct nvx_byte_cursor sign_in_region;
};

struct nvx_login_refresh {
    struct nvx_allocator *allocator;
    struct nvx_json_value *document;
    struct nvx_byte_cursor access_key_id;
    struct nvx_byte_cursor secret_access_key;
    struct nvx_byte_cursor session_token;
    /* The time of reading plus "expiresIn" seconds. */
    struct nvx_date_time expires_at;
    struct nvx_byte_cursor refresh_token;
};

/*
 * Appends the cache file's path: the cache directory (given, else the home directory's ".nvx/login/cache/"; a
 * separator is added after a given one that lacks it), the lower-case hex SHA-256 of the login session, ".json".
 */
NVX_COMMON_API int nvx_login_token_construct_token_path(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor login_session,
    struct nvx_byte_cursor cache_directory,
    struct nvx_byte_buf *out_path);

/* A token, or null with the error raised; an expired token is refused (NVX_AUTH_..._LOGIN_TOKEN_EXPIRED). */
NVX_COMMON_API struct nvx_login_token *nvx_login_token_new_from_file(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path);
NVX_COMMON_API struct nvx_login_token *nvx_login_token_new_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text);
/* Frees the document (its secrets wiped) and the record; accepts null. */
NVX_COMMON_API void nvx_login_token_destroy(struct nvx_login_token *token);

/* Appends the file's non-empty "signInRegion" to out. */
NVX_COMMON_API int nvx_login_token_read_sign_in_region(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path,
    struct nvx_byte_buf *out);

NVX_COMMON_API struct nvx_byte_cursor nvx_login_token_get_account_id(const struct nvx_login_token *token);
NVX_COMMON_API struct nvx_byte_cursor nvx_login_token_get_sign_in_region(const struct nvx_login_token *token);

/* The setters keep the cursor: its bytes must live until the file is written. */
NVX_COMMON_API void nvx_login_token_set_access_key_id(struct nvx_login_token *token, struct nvx_byte_cursor value);
NVX_COMMON_API void nvx_login_token_set_secret_access_key(struct nvx_login_token *token, struct nvx_byte_cursor value);
NVX_COMMON_API void nvx_login_token_set_session_token(struct nvx_login_token *token, struct nvx_byte_cursor value);
NVX_COMMON_API void nvx_login_token_set_expires_at(struct nvx_login_token *token, struct nvx_date_time value);
NVX_COMMON_API void nvx_login_token_set_refresh_token(struct nvx_login_token *token, struct nvx_byte_cursor value);

/*
 * Writes the token whole: a new owner-only file in the same folder, renamed over the path, so a reader never sees
 * half a file and an older file's wider mode is not kept.
 */
NVX_COMMON_API int nvx_login_token_write_token_file(
    const struct nvx_login_token *token,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path);

/* Appends the proof header for a POST to the target URL. */
NVX_COMMON_API int nvx_login_token_get_dpop_header(
    struct nvx_allocator *allocator,
    const struct nvx_login_token *token,
    struct nvx_byte_cursor target_url,
    struct nvx_byte_buf *out);

/* Appends {"clientId":…,"refreshToken":…,"grantType":"refresh_token"}. */
NVX_COMMON_API int nvx_login_token_get_body(
    struct nvx_allocator *allocator,
    const struct nvx_login_token *token,
    struct nvx_byte_buf *out);

NVX_COMMON_API struct nvx_login_refresh *nvx_login_refresh_new_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text);
NVX_COMMON_API void nvx_login_refresh_destroy(struct nvx_login_refresh *refresh);

NVX_COMMON_API struct nvx_byte_cursor nvx_login_refresh_get_access_key_id(const struct nvx_login_refresh *refresh);
NVX_COMMON_API struct nvx_byte_cursor nvx_login_refresh_get_secret_access_key(const struct nvx_login_refresh *refresh);
NVX_COMMON_API struct nvx_byte_cursor nvx_login_refresh_get_session_token(const struct nvx_login_refresh *refresh);
NVX_COMMON_API struct nvx_date_time nvx_login_refresh_get_expires_at(const struct nvx_login_refresh *refresh);
NVX_COMMON_API struct nvx_byte_cursor nvx_login_refresh_get_refresh_token(const struct nvx_login_refresh *refresh);

NVX_EXTERN_C_END

#endif
