/*
 * The login token cache file, the refresh answer, the refresh body and the proof-of-possession header. Every text
 * that held a secret (the file, documents, bodies, the key) is wiped before its memory goes back.
 */

#include <nvx/auth/private/login_token.h>

#include <nvx/cal/ecc.h>
#include <nvx/cal/hash.h>
#include <nvx/common/allocator.h>
#include <nvx/common/clock.h>
#include <nvx/common/encoding.h>
#include <nvx/common/environment.h>
#include <nvx/common/file.h>
#include <nvx/common/json.h>
#include <nvx/common/string.h>
#include <nvx/common/uuid.h>
#include <nvx/io/pem.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#define LOGIN_LS NVX_LS_AUTH_CREDENTIALS_PROVIDER
#define LOGIN_JSON_BUFFER_SIZE 2500
/* Byte length of one P-256 coordinate, and of each half of the raw signature, which is therefore
   64 bytes. */
#define LOGIN_COORDINATE_SIZE 32

/* ---- wiping parsed documents ---- */

static void s_wipe_value(const struct nvx_json_value *value);

/* Neither clears the continue flag nor returns an error, so this callback does not ask the walk to
   stop before all members are wiped. */
static int s_wipe_member(
    const struct nvx_byte_cursor *key,
    const struct nvx_json_value *value,
    bool *out_should_continue,
    void *user_data) {
    (void)key;
    (void)out_should_continue;
    (void)user_data;
    /* Recurses through s_wipe_value, so strings in nested objects and arrays are reached too. */
    s_wipe_value(value);
    return NVX_OP_SUCCESS;
}

static int s_wipe_element(size_t index, const struct nvx_json_value *value, bool *out_should_continue, void *user_data) {
    (void)index;
    (void)out_should_continue;
    (void)user_data;
    s_wipe_value(value);
    return NVX_OP_SUCCESS;
}

/* Zeroes every string of the document in place, so that freeing it returns no secret. */
static void s_wipe_value(const struct nvx_json_value *value) {
    struct nvx_byte_cursor text = {0};
    /* Only string values are zeroed. Numbers, booleans and member names stay as they are. */
    if (nvx_json_value_is_string(value)) {
        /* The cursor refers to the document's own storage, so writing through it changes the
           parsed value itself. */
        if (nvx_json_value_get_string(value, &text) == NVX_OP_SUCCESS && text.len > 0) {
            nvx_secure_zero(text.ptr, text.len);
        }
    } else if (nvx_json_value_is_object(value)) {
        nvx_json_const_iterate_object(value, s_wipe_member, NULL);
    } else if (nvx_json_value_is_array(value)) {
        nvx_json_const_iterate_array(value, s_wipe_element, NULL);
    }
}

/* Accepts NULL, which lets error paths pass a document that was not made or has been handed over.
   Cursors taken from the document must not be used after this. */
static void s_destroy_document(struct nvx_json_value *document) {
    if (document != NULL) {
        s_wipe_value(document);
        nvx_json_value_destroy(document);
    }
}

/* A missing member and one of another type fail alike, with out left unchanged. On success out
   points into the document and is valid no longer than it. An empty string counts as success, so
   callers that need text must check the length. */
static int s_get_string(const struct nvx_json_value *object, const char *name, struct nvx_byte_cursor *out) {
    const struct nvx_json_value *value = nvx_json_value_get_from_object_c_str(object, name);
    if (value == NULL || !nvx_json_value_is_string(value)) {
        return NVX_OP_ERR;
    }
    return nvx_json_value_get_string(value, out);
}

/* Whole milliseconds, with the rest cut off: 1,999,999 ns gives 1. */
static uint64_t s_now_ms(void) {
    uint64_t now_ns = 0;
    nvx_sys_clock_get_ticks(&now_ns);
    return now_ns / 1000000ULL;
}

/* ---- the path ---- */

int nvx_login_token_construct_token_path(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor login_session,
    struct nvx_byte_cursor cache_directory,
    struct nvx_byte_buf *out_path) {
    /* The path is put together in a private buffer and copied to out_path as the last fallible
       step, so an earlier failure leaves out_path without a partial path. */
    struct nvx_string *home = nvx_get_home_directory(allocator);
    struct nvx_byte_buf path;
    nvx_byte_buf_init(&path, allocator, 256);
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    int result = NVX_OP_ERR;
    if (home == NULL) {
        goto done;
    }
    /* A cache directory of /tmp/c gives /tmp/c/ followed by 64 hex digits and .json; /tmp/c/ gives
       the same path. */
    if (cache_directory.len > 0) {
        if (nvx_byte_buf_append_dynamic(&path, &cache_directory)) {
            goto done;
        }
        /* A given folder without a final separator is still a folder: the file goes inside it. */
        if (!nvx_is_any_directory_separator((char)cache_directory.ptr[cache_directory.len - 1]) &&
            nvx_byte_buf_append_byte_dynamic(&path, (uint8_t)'/')) {
            goto done;
        }
    } else {
        struct nvx_byte_cursor home_cursor = nvx_byte_cursor_from_string(home);
        struct nvx_byte_cursor suffix = nvx_byte_cursor_from_c_str("/.nvx/login/cache/");
        if (nvx_byte_buf_append_dynamic(&path, &home_cursor) || nvx_byte_buf_append_dynamic(&path, &suffix)) {
            goto done;
        }
    }
    struct nvx_byte_cursor extension = nvx_byte_cursor_from_c_str(".json");
    /* Hashing the session gives a name of fixed length without separators or other characters that
       matter in a path, and the same session leads to the same file again. */
    if (nvx_sha256_compute(allocator, &login_session, &digest, 0)) {
        goto done;
    }
    struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
    if (nvx_hex_encode_append_dynamic(&digest_cursor, &path) || nvx_byte_buf_append_dynamic(&path, &extension)) {
        goto done;
    }
    /* Runs once all parts are joined, so separators from the home or the given directory are
       converted as well. */
    nvx_normalize_directory_separator(&path);
    struct nvx_byte_cursor text = nvx_byte_cursor_from_buf(&path);
    if (nvx_byte_buf_append_dynamic(out_path, &text)) {
        goto done;
    }
    NVX_LOGF_INFO(LOGIN_LS, "successfully constructed token path: %.*s", (int)text.len, (const char *)text.ptr);
    result = NVX_OP_SUCCESS;

done:
    nvx_byte_buf_clean_up(&path);
    nvx_string_destroy(home);
    /* Raised after the clean-up, so a caller sees this one code whichever step failed. */
    if (result != NVX_OP_SUCCESS) {
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN_PATH);
    }
    return result;
}

/* ---- reading the token ---- */

static int s_read_file(struct nvx_allocator *allocator, struct nvx_byte_cursor path, struct nvx_byte_buf *out) {
    /* A cursor carries no terminating zero, so the path becomes a string before it goes to the
       file call. */
    struct nvx_string *path_string = nvx_string_new_from_cursor(allocator, &path);
    if (path_string == NULL) {
        return NVX_OP_ERR;
    }
    /* This call initialises out. After success the caller owns it and must wipe it; after failure
       both callers leave it alone. */
    int result = nvx_byte_buf_init_from_file(out, allocator, nvx_string_c_str(path_string));
    nvx_string_destroy(path_string);
    return result;
}

/* Parses the text and checks it before handing out a token. The string fields are cursors into
   token->document, not copies, so the document lives as long as the token, while the input text
   may be wiped once this returns. A malformed token and an expired one end in different error
   codes. */
struct nvx_login_token *nvx_login_token_new_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text) {
    struct nvx_login_token *token = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_login_token));
    if (token == NULL) {
        return NULL;
    }
    token->allocator = allocator;
    token->document = nvx_json_value_new_from_string(allocator, text);
    /* A failed parse gives NULL here as well, so one test covers bad JSON, a missing accessToken
       and one that is not an object. */
    const struct nvx_json_value *access = token->document != NULL
                                              ? nvx_json_value_get_from_object_c_str(token->document, "accessToken")
                                              : NULL;
    if (access == NULL || !nvx_json_value_is_object(access)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to parse accessToken");
        goto on_error;
    }
    struct nvx_byte_cursor expires_text = {0};
    /* These four are required. The expiry is read as text first and converted below. */
    if (s_get_string(access, "accessKeyId", &token->access_key_id) ||
        s_get_string(access, "secretAccessKey", &token->secret_access_key) ||
        s_get_string(access, "sessionToken", &token->session_token) ||
        s_get_string(access, "expiresAt", &expires_text)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to parse login token");
        goto on_error;
    }
    if (nvx_date_time_init_from_str_cursor(&token->expires_at, &expires_text, NVX_DATE_FORMAT_ISO_8601)) {
        NVX_LOGF_ERROR(
            LOGIN_LS,
            "login token: expiresAt '%.*s' is not a valid ISO-8601 date string",
            (int)expires_text.len,
            (const char *)expires_text.ptr);
        goto on_error;
    }
    /* The account id sits inside accessToken, while the other members here come from the top level
       of the document. */
    if (s_get_string(access, "accountId", &token->account_id) ||
        s_get_string(token->document, "tokenType", &token->token_type) ||
        s_get_string(token->document, "refreshToken", &token->refresh_token) ||
        s_get_string(token->document, "idToken", &token->id_token) ||
        s_get_string(token->document, "clientId", &token->client_id) ||
        s_get_string(token->document, "dpopKey", &token->dpop_key)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to parse login token");
        goto on_error;
    }
    /* The region may be absent. An empty cursor marks that, and the writer then leaves the member
       out. */
    if (s_get_string(token->document, "signInRegion", &token->sign_in_region)) {
        token->sign_in_region = (struct nvx_byte_cursor){0};
    }
    /* The optional lookup may have left an error behind, which should not accompany a token that
       loaded well. */
    nvx_reset_error();
    /* The comparison is strict: with an expiry of 5000 ms the token still loads at 5000 and is
       refused at 5001. */
    if (nvx_date_time_as_millis(&token->expires_at) < s_now_ms()) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: token is already expired");
        nvx_login_token_destroy(token);
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_TOKEN_EXPIRED);
        return NULL;
    }
    return token;

on_error:
    /* A partly filled token can be destroyed here because calloc zeroed it. Raising the error
       afterwards makes it the last one set. */
    nvx_login_token_destroy(token);
    nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN);
    return NULL;
}

/* A file that cannot be read gives the same error code as a malformed token. An expired token
   keeps its own code, since the parser's error is passed on unchanged. */
struct nvx_login_token *nvx_login_token_new_from_file(struct nvx_allocator *allocator, struct nvx_byte_cursor path) {
    struct nvx_byte_buf contents;
    if (s_read_file(allocator, path, &contents)) {
        NVX_LOGF_ERROR(
            LOGIN_LS, "login token: failed to read token file %.*s", (int)path.len, (const char *)path.ptr);
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN);
        return NULL;
    }
    struct nvx_login_token *token = nvx_login_token_new_from_json_document(allocator, nvx_byte_cursor_from_buf(&contents));
    /* Wiped whether or not parsing succeeded, since the raw text holds the same secrets as the
       document. */
    nvx_byte_buf_clean_up_secure(&contents);
    return token;
}

/* Ends the life of all cursors that point into the document, including those returned by the
   getters. Text passed in through the setters is not owned by the token and is neither wiped nor
   freed here. */
void nvx_login_token_destroy(struct nvx_login_token *token) {
    if (token == NULL) {
        return;
    }
    s_destroy_document(token->document);
    nvx_mem_release(token->allocator, token);
}

/* Takes just the region from the file and appends it to out, which the caller must have
   initialised. It neither requires the other members nor looks at the expiry, so it also works on
   a file whose token has run out. */
int nvx_login_token_read_sign_in_region(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path,
    struct nvx_byte_buf *out) {
    struct nvx_byte_buf contents;
    if (s_read_file(allocator, path, &contents)) {
        return NVX_OP_ERR;
    }
    struct nvx_json_value *document = nvx_json_value_new_from_string(allocator, nvx_byte_cursor_from_buf(&contents));
    nvx_byte_buf_clean_up_secure(&contents);
    if (document == NULL) {
        return nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_TOKEN);
    }
    struct nvx_byte_cursor region = {0};
    int result = NVX_OP_ERR;
    /* A missing region and an empty one are treated alike, as an invalid argument. */
    if (s_get_string(document, "signInRegion", &region) == NVX_OP_SUCCESS && region.len > 0) {
        /* Copied out before the document is destroyed, because region points into it. */
        result = nvx_byte_buf_append_dynamic(out, &region);
    } else {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
    }
    s_destroy_document(document);
    return result;
}

/* The cursor is a view into storage the token refers to, so it must not outlive the token. */
struct nvx_byte_cursor nvx_login_token_get_account_id(const struct nvx_login_token *token) {
    return token->account_id;
}

/* Empty when the token was loaded without a region. */
struct nvx_byte_cursor nvx_login_token_get_sign_in_region(const struct nvx_login_token *token) {
    return token->sign_in_region;
}

/* Keeps the cursor without copying its text, as the other cursor setters do. The caller must keep
   that text alive for as long as the token may be read or written. The replaced text stays in the
   token's document until the token is destroyed. */
void nvx_login_token_set_access_key_id(struct nvx_login_token *token, struct nvx_byte_cursor value) {
    token->access_key_id = value;
}

void nvx_login_token_set_secret_access_key(struct nvx_login_token *token, struct nvx_byte_cursor value) {
    token->secret_access_key = value;
}

void nvx_login_token_set_session_token(struct nvx_login_token *token, struct nvx_byte_cursor value) {
    token->session_token = value;
}

/* Stored by value, so unlike the cursor setters it ties the token to no outside storage. */
void nvx_login_token_set_expires_at(struct nvx_login_token *token, struct nvx_date_time value) {
    token->expires_at = value;
}

/* The file writer reads the current fields, so a new refresh token must be set before writing for
   it to reach the file. */
void nvx_login_token_set_refresh_token(struct nvx_login_token *token, struct nvx_byte_cursor value) {
    token->refresh_token = value;
}

/* ---- writing the token ---- */

static int s_add_string(struct nvx_json_value *object, const char *name, struct nvx_byte_cursor value) {
    struct nvx_json_value *string = nvx_json_value_new_string(NULL, value);
    /* The object takes ownership of the string when the add succeeds. On failure it is still ours
       and is wiped and destroyed here. */
    if (string == NULL || nvx_json_value_add_to_object_c_str(object, name, string)) {
        s_destroy_document(string);
        NVX_LOGF_ERROR(LOGIN_LS, "login: failed to add string json value to parent");
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Builds a new document from the token's current fields rather than from token->document, so
   values changed by the setters are included. Members of the loaded file that the token has no
   field for are not carried over. The caller owns the result; NULL means some step failed. */
static struct nvx_json_value *s_token_document(struct nvx_allocator *allocator, const struct nvx_login_token *token) {
    struct nvx_json_value *root = nvx_json_value_new_object(allocator);
    struct nvx_json_value *access = nvx_json_value_new_object(allocator);
    uint8_t date_storage[NVX_DATE_TIME_STR_MAX_LEN];
    struct nvx_byte_buf date = nvx_byte_buf_from_empty_array(date_storage, sizeof(date_storage));
    if (root == NULL || access == NULL ||
        nvx_date_time_to_utc_time_str(&token->expires_at, NVX_DATE_FORMAT_ISO_8601, &date) ||
        s_add_string(access, "accessKeyId", token->access_key_id) ||
        s_add_string(access, "secretAccessKey", token->secret_access_key) ||
        s_add_string(access, "sessionToken", token->session_token) ||
        s_add_string(access, "accountId", token->account_id) ||
        s_add_string(access, "expiresAt", nvx_byte_cursor_from_buf(&date))) {
        goto on_error;
    }
    if (nvx_json_value_add_to_object_c_str(root, "accessToken", access)) {
        goto on_error;
    }
    /* The root owns access from here on. Without clearing the pointer, a later failure would
       destroy it twice, once alone and once with the root. */
    access = NULL;
    /* These names and their level match what the parser reads, so a change here needs the same
       change there. The region is written only when it is not empty. */
    if (s_add_string(root, "tokenType", token->token_type) || s_add_string(root, "refreshToken", token->refresh_token) ||
        s_add_string(root, "idToken", token->id_token) || s_add_string(root, "clientId", token->client_id) ||
        s_add_string(root, "dpopKey", token->dpop_key) ||
        (token->sign_in_region.len > 0 && s_add_string(root, "signInRegion", token->sign_in_region))) {
        goto on_error;
    }
    return root;

on_error:
    s_destroy_document(access);
    s_destroy_document(root);
    return NULL;
}

/* Repeats until nothing is left, because write may take fewer bytes than offered: if 6 of 10 are
   taken, the cursor moves on and the next call offers the last 4. */
static int s_write_all(int fd, struct nvx_byte_cursor data) {
    while (data.len > 0) {
        ssize_t written = write(fd, data.ptr, data.len);
        if (written < 0) {
            /* A signal interrupted the call before any byte was taken, so the same bytes are
               offered again. */
            if (errno == EINTR) {
                continue;
            }
            return NVX_OP_ERR;
        }
        nvx_byte_cursor_advance(&data, (size_t)written);
    }
    return NVX_OP_SUCCESS;
}

/* Replaces the cache file by writing a temporary file, flushing it and renaming it over the old
   one. A reader therefore finds either the old content or the new, not a half-written file, and a
   failure before the rename leaves the old file as it was. */
int nvx_login_token_write_token_file(
    const struct nvx_login_token *token,
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor path) {
    int result = NVX_OP_ERR;
    int fd = -1;
    struct nvx_byte_buf text;
    nvx_byte_buf_init(&text, allocator, LOGIN_JSON_BUFFER_SIZE);
    struct nvx_byte_buf temporary;
    nvx_byte_buf_init(&temporary, allocator, path.len + 16);
    struct nvx_string *final_path = nvx_string_new_from_cursor(allocator, &path);
    struct nvx_json_value *document = s_token_document(allocator, token);
    /* The whole text is ready before any file is created, so a token that cannot be serialised
       leaves nothing on disk. */
    if (document == NULL || final_path == NULL || nvx_byte_buf_append_json_string_formatted(document, &text)) {
        goto done;
    }
    /* A new file beside the old one: mkstemp creates it for its owner alone, whatever the old file's mode. */
    struct nvx_byte_cursor template_suffix = nvx_byte_cursor_from_c_str(".XXXXXX");
    /* For a path a.json this gives a.json.XXXXXX and a zero byte. The suffix and the zero take 8
       of the 16 spare bytes. Staying in the same directory keeps the rename within one file
       system. */
    if (nvx_byte_buf_append_dynamic(&temporary, &path) || nvx_byte_buf_append_dynamic(&temporary, &template_suffix) ||
        nvx_byte_buf_append_byte_dynamic(&temporary, 0)) {
        goto done;
    }
    /* mkstemp replaces the X characters in place, so the buffer afterwards holds the real name
       that the rename and the unlink need. */
    fd = mkstemp((char *)temporary.buffer);
    if (fd < 0) {
        NVX_LOGF_ERROR(LOGIN_LS, "Failed to write to cache file");
        goto done;
    }
    /* Sets read and write for the owner explicitly, before any secret is written. */
    if (fchmod(fd, S_IRUSR | S_IWUSR) || s_write_all(fd, nvx_byte_cursor_from_buf(&text))) {
        NVX_LOGF_ERROR(LOGIN_LS, "Failed to write to cache file");
        goto done;
    }
    /* The data must reach the disk before the rename; otherwise a crash could leave the final name
       on an incomplete file. */
    if (fsync(fd)) {
        NVX_LOGF_ERROR(LOGIN_LS, "Failed to flush cache file");
        goto done;
    }
    int closed = close(fd);
    /* Cleared even if close failed, since the descriptor must not be closed a second time at the
       end. A failed close still stops the rename, because it can report a late write error. */
    fd = -1;
    if (closed || rename((const char *)temporary.buffer, nvx_string_c_str(final_path))) {
        NVX_LOGF_ERROR(LOGIN_LS, "Failed to write to cache file");
        goto done;
    }
    result = NVX_OP_SUCCESS;

done:
    if (fd >= 0) {
        close(fd);
    }
    /* A last byte of zero shows that the template was completed, so the buffer can be used as a C
       string. After a successful rename the temporary name is gone and this is skipped. */
    if (result != NVX_OP_SUCCESS && temporary.len > 0 && temporary.buffer[temporary.len - 1] == 0) {
        unlink((const char *)temporary.buffer);
    }
    s_destroy_document(document);
    /* The text held the token's secrets and is wiped, while the temporary buffer holds just a
       path. */
    nvx_byte_buf_clean_up_secure(&text);
    nvx_byte_buf_clean_up(&temporary);
    nvx_string_destroy(final_path);
    if (result != NVX_OP_SUCCESS) {
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_WRITE_TOKEN);
    }
    return result;
}

/* ---- the refresh request ---- */

int nvx_login_token_get_body(
    struct nvx_allocator *allocator,
    const struct nvx_login_token *token,
    struct nvx_byte_buf *out) {
    /* Builds the JSON request from the client id, the refresh token and a fixed grant type. It is
       printed into a private buffer first, so a failure while building adds nothing to out. */
    struct nvx_json_value *body = nvx_json_value_new_object(allocator);
    struct nvx_byte_buf text;
    nvx_byte_buf_init(&text, allocator, LOGIN_JSON_BUFFER_SIZE);
    struct nvx_byte_cursor printed = {0};
    int result = NVX_OP_ERR;
    if (body != NULL && s_add_string(body, "clientId", token->client_id) == NVX_OP_SUCCESS &&
        s_add_string(body, "refreshToken", token->refresh_token) == NVX_OP_SUCCESS &&
        s_add_string(body, "grantType", nvx_byte_cursor_from_c_str("refresh_token")) == NVX_OP_SUCCESS &&
        nvx_byte_buf_append_json_string(body, &text) == NVX_OP_SUCCESS) {
        printed = nvx_byte_cursor_from_buf(&text);
        /* The refresh token is part of this text, hence the secure append, which wipes the old
           storage if out has to grow. */
        result = nvx_byte_buf_append_dynamic_secure(out, &printed);
    }
    s_destroy_document(body);
    nvx_byte_buf_clean_up_secure(&text);
    if (result != NVX_OP_SUCCESS) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to build body");
        return nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REQUEST_BODY);
    }
    return NVX_OP_SUCCESS;
}

static int s_append_base64url(struct nvx_byte_cursor data, struct nvx_byte_buf *out) {
    size_t length = 0;
    /* The encoded length is worked out and reserved first, so that the encoder finds enough room
       behind what out already holds. */
    if (nvx_base64_url_compute_encoded_len(data.len, &length) || nvx_byte_buf_reserve_relative(out, length)) {
        return NVX_OP_ERR;
    }
    return nvx_base64_url_encode(&data, out);
}

/* The token's key: exactly one "EC PRIVATE KEY" block of a P-256 key with its public point, which the proof names. */
static struct nvx_ecc_key_pair *s_load_key(struct nvx_allocator *allocator, const struct nvx_login_token *token) {
    struct nvx_array_list objects;
    if (nvx_pem_objects_init_from_file_contents(&objects, allocator, token->dpop_key)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to initialize pem objects");
        return NULL;
    }
    struct nvx_ecc_key_pair *key = NULL;
    /* With several blocks it would be unclear which key signs, so the text is refused rather than
       the first block picked. */
    if (nvx_array_list_length(&objects) != 1) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: pem object should only have one entry");
        goto done;
    }
    struct nvx_pem_object *object = NULL;
    nvx_array_list_get_at_ptr(&objects, (void **)&object, 0);
    if (object->type != NVX_PEM_TYPE_EC_PRIVATE) {
        goto done;
    }
    /* The data belongs to the PEM list, so the key has to be parsed before the list is cleaned up. */
    struct nvx_byte_cursor der = nvx_byte_cursor_from_buf(&object->data);
    key = nvx_ecc_key_pair_new_from_asn1(allocator, &der);
    /* The proof names ES256 and P-256 as fixed text, so a key on another curve would contradict
       its own header. Releasing accepts NULL, which covers a failed parse. */
    if (key == NULL || key->curve_name != NVX_CAL_ECDSA_P256) {
        nvx_ecc_key_pair_release(key);
        key = NULL;
        goto done;
    }
    struct nvx_byte_cursor x = {0}, y = {0};
    nvx_ecc_key_pair_get_public_key(key, &x, &y);
    /* A key without its public point fails here, early, instead of while the header is being
       built. */
    if (x.len != LOGIN_COORDINATE_SIZE || y.len != LOGIN_COORDINATE_SIZE) {
        nvx_ecc_key_pair_release(key);
        key = NULL;
    }

/* Reached on success and on failure once the list exists; key is NULL unless all checks passed. */
done:
    nvx_pem_objects_clean_up(&objects);
    return key;
}

static int s_append_json(struct nvx_json_value *value, struct nvx_byte_buf *out) {
    if (value == NULL) {
        return NVX_OP_ERR;
    }
    return nvx_byte_buf_append_json_string(value, out);
}

/* Appends the first part of the proof, base64url over a JSON header that carries the public key,
   so that the receiver can check the signature with it. The message is extended in the last step,
   after the whole header has been built. */
static int s_append_encoded_header(
    struct nvx_allocator *allocator,
    struct nvx_ecc_key_pair *key,
    struct nvx_byte_buf *message) {
    struct nvx_byte_cursor x = {0}, y = {0};
    nvx_ecc_key_pair_get_public_key(key, &x, &y);
    struct nvx_byte_buf x_text, y_text, header_text;
    nvx_byte_buf_init(&x_text, allocator, 64);
    nvx_byte_buf_init(&y_text, allocator, 64);
    nvx_byte_buf_init(&header_text, allocator, LOGIN_JSON_BUFFER_SIZE);
    struct nvx_json_value *header = nvx_json_value_new_object(allocator);
    struct nvx_json_value *jwk = nvx_json_value_new_object(allocator);
    int result = NVX_OP_ERR;
    if (header == NULL || jwk == NULL || x.len != LOGIN_COORDINATE_SIZE || y.len != LOGIN_COORDINATE_SIZE ||
        s_append_base64url(x, &x_text) || s_append_base64url(y, &y_text)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to encode buffer");
        goto done;
    }
    if (s_add_string(jwk, "kty", nvx_byte_cursor_from_c_str("EC")) ||
        s_add_string(jwk, "x", nvx_byte_cursor_from_buf(&x_text)) ||
        s_add_string(jwk, "y", nvx_byte_cursor_from_buf(&y_text)) ||
        s_add_string(jwk, "crv", nvx_byte_cursor_from_c_str("P-256"))) {
        goto done;
    }
    if (nvx_json_value_add_to_object_c_str(header, "jwk", jwk)) {
        goto done;
    }
    /* The header owns jwk now, so the clean-up must not destroy it separately. */
    jwk = NULL;
    /* ES256 stands for ECDSA on P-256 with SHA-256. It has to agree with the curve check in
       s_load_key and the digest taken in nvx_login_token_get_dpop_header. */
    if (s_add_string(header, "typ", nvx_byte_cursor_from_c_str("dpop+jwt")) ||
        s_add_string(header, "alg", nvx_byte_cursor_from_c_str("ES256")) || s_append_json(header, &header_text) ||
        s_append_base64url(nvx_byte_cursor_from_buf(&header_text), message)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to build dpop header");
        goto done;
    }
    result = NVX_OP_SUCCESS;

done:
    s_destroy_document(jwk);
    s_destroy_document(header);
    nvx_byte_buf_clean_up_secure(&x_text);
    nvx_byte_buf_clean_up_secure(&y_text);
    nvx_byte_buf_clean_up_secure(&header_text);
    return result;
}

/* Appends the second part of the proof, which ties it to one request: a fresh UUID as its id, the
   method, the target URL and the time of issue. The method is fixed to POST, so the proof does not
   suit requests with another method. */
static int s_append_encoded_claims(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor target_url,
    struct nvx_byte_buf *message) {
    struct nvx_uuid uuid;
    uint8_t uuid_storage[NVX_UUID_STR_LEN];
    struct nvx_byte_buf uuid_text = nvx_byte_buf_from_empty_array(uuid_storage, sizeof(uuid_storage));
    struct nvx_byte_buf claims_text;
    nvx_byte_buf_init(&claims_text, allocator, LOGIN_JSON_BUFFER_SIZE);
    struct nvx_json_value *claims = nvx_json_value_new_object(allocator);
    /* The claim counts whole seconds, so 1,700,000,000,999 ms becomes 1,700,000,000. */
    struct nvx_json_value *issued_at = nvx_json_value_new_number(allocator, (double)(s_now_ms() / 1000ULL));
    int result = NVX_OP_ERR;
    if (claims == NULL || issued_at == NULL || nvx_uuid_init(&uuid) || nvx_uuid_to_str(&uuid, &uuid_text) ||
        s_add_string(claims, "jti", nvx_byte_cursor_from_buf(&uuid_text)) ||
        s_add_string(claims, "htm", nvx_byte_cursor_from_c_str("POST")) || s_add_string(claims, "htu", target_url)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to build dpop header");
        goto done;
    }
    if (nvx_json_value_add_to_object_c_str(claims, "iat", issued_at)) {
        goto done;
    }
    /* Owned by claims after the add. Until then the clean-up has to destroy it on its own. */
    issued_at = NULL;
    if (s_append_json(claims, &claims_text) || s_append_base64url(nvx_byte_cursor_from_buf(&claims_text), message)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to build dpop header");
        goto done;
    }
    result = NVX_OP_SUCCESS;

done:
    s_destroy_document(issued_at);
    s_destroy_document(claims);
    nvx_byte_buf_clean_up_secure(&claims_text);
    return result;
}

/* Produces the complete proof: encoded header, dot, encoded claims, dot, encoded signature. It is
   built in a private buffer and appended to out at the end, so a step that fails before then
   leaves out unchanged. */
int nvx_login_token_get_dpop_header(
    struct nvx_allocator *allocator,
    const struct nvx_login_token *token,
    struct nvx_byte_cursor target_url,
    struct nvx_byte_buf *out) {
    struct nvx_byte_buf message, signature, raw;
    nvx_byte_buf_init(&message, allocator, LOGIN_JSON_BUFFER_SIZE);
    nvx_byte_buf_init(&signature, allocator, 80);
    nvx_byte_buf_init(&raw, allocator, 2 * LOGIN_COORDINATE_SIZE);
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    int result = NVX_OP_ERR;
    /* Loaded after the buffers are initialised, so the clean-up can run whatever happens here. */
    struct nvx_ecc_key_pair *key = s_load_key(allocator, token);
    if (key == NULL) {
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_INVALID_PEM);
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to initialize ecc key pair");
        goto done;
    }
    struct nvx_byte_cursor dot = nvx_byte_cursor_from_c_str(".");
    /* The order matters: the signature covers exactly these bytes, header, dot and claims. */
    if (s_append_encoded_header(allocator, key, &message) || nvx_byte_buf_append_dynamic_secure(&message, &dot) ||
        s_append_encoded_claims(allocator, target_url, &message)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to create message");
        goto done;
    }
    struct nvx_byte_cursor message_cursor = nvx_byte_cursor_from_buf(&message);
    /* Taken before the second dot and the signature are added, since neither belongs to the signed
       text. */
    if (nvx_sha256_compute(allocator, &message_cursor, &digest, 0)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed calculate SHA256 Digest");
        goto done;
    }
    struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
    /* A DER signature varies in length, so room for the length the key reports is reserved before
       signing. */
    if (nvx_byte_buf_reserve(&signature, nvx_ecc_key_pair_signature_length(key)) ||
        nvx_ecc_key_pair_sign_message(key, &digest_cursor, &signature)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed sign digest");
        goto done;
    }
    /* ES256 uses the two signature numbers as fixed 32-byte halves, not DER. A number that needs
       just 31 bytes gets a leading zero, so raw comes to 64 bytes in each case. */
    if (nvx_ecc_decode_signature_der_to_raw_padded(
            allocator, nvx_byte_cursor_from_buf(&signature), &raw, LOGIN_COORDINATE_SIZE)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to decode signature");
        goto done;
    }
    if (nvx_byte_buf_append_dynamic_secure(&message, &dot) ||
        s_append_base64url(nvx_byte_cursor_from_buf(&raw), &message)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to encode buffer");
        goto done;
    }
    /* Taken again because the appends changed the length and may have moved the buffer, which
       makes the earlier cursor stale. */
    message_cursor = nvx_byte_cursor_from_buf(&message);
    result = nvx_byte_buf_append_dynamic_secure(out, &message_cursor);

done:
    /* Also reached with a NULL key, which the release accepts. */
    nvx_ecc_key_pair_release(key);
    nvx_byte_buf_clean_up_secure(&message);
    nvx_byte_buf_clean_up_secure(&signature);
    nvx_byte_buf_clean_up_secure(&raw);
    if (result != NVX_OP_SUCCESS) {
        nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_DPOP_HEADER);
    }
    return result;
}

/* ---- the refresh answer ---- */

struct nvx_login_refresh *nvx_login_refresh_new_from_json_document(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor text) {
    /* Zeroed memory lets the error path destroy a partly filled object. As with the token, the
       string fields are cursors into the document kept beside them. */
    struct nvx_login_refresh *refresh = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_login_refresh));
    if (refresh == NULL) {
        return NULL;
    }
    refresh->allocator = allocator;
    refresh->document = nvx_json_value_new_from_string(allocator, text);
    if (refresh->document == NULL) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to parse login token");
        goto on_error;
    }
    const struct nvx_json_value *access = nvx_json_value_get_from_object_c_str(refresh->document, "accessToken");
    if (access == NULL || !nvx_json_value_is_object(access)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login token: failed to parse accessToken");
        goto on_error;
    }
    /* Starts outside the accepted range, so the value passes the check below only if a number was
       really read. */
    double expires_in = -1;
    const struct nvx_json_value *expires = nvx_json_value_get_from_object_c_str(refresh->document, "expiresIn");
    /* All members are required. The range test is written as a negation so that NaN, which fails
       every comparison, is refused too. The limits also keep the later conversion to uint64_t
       within range. */
    if (s_get_string(access, "accessKeyId", &refresh->access_key_id) ||
        s_get_string(access, "secretAccessKey", &refresh->secret_access_key) ||
        s_get_string(access, "sessionToken", &refresh->session_token) ||
        s_get_string(refresh->document, "refreshToken", &refresh->refresh_token) || expires == NULL ||
        !nvx_json_value_is_number(expires) || nvx_json_value_get_number(expires, &expires_in) ||
        !(expires_in >= 0 && expires_in <= 1e10)) {
        NVX_LOGF_ERROR(LOGIN_LS, "login: failed to parse refresh token");
        goto on_error;
    }
    /* The answer gives a lifetime, which becomes a point in time here. Both parts are cut to whole
       seconds: at 1,700,000,000 s a lifetime of 900.7 gives 1,700,000,900. */
    nvx_date_time_init_epoch_secs(&refresh->expires_at, (double)(s_now_ms() / 1000ULL) + (double)(uint64_t)expires_in);
    nvx_reset_error();
    return refresh;

on_error:
    nvx_login_refresh_destroy(refresh);
    nvx_raise_error(NVX_AUTH_CREDENTIALS_PROVIDER_LOGIN_FAILED_TO_CREATE_REFRESH_TOKEN);
    return NULL;
}

/* Invalidates the cursors from the getters below. If they were placed in a token through its
   setters, that token must be written or finished with first. */
void nvx_login_refresh_destroy(struct nvx_login_refresh *refresh) {
    if (refresh == NULL) {
        return;
    }
    s_destroy_document(refresh->document);
    nvx_mem_release(refresh->allocator, refresh);
}

/* This and the other cursor getters return views into the answer's document, valid until the
   answer is destroyed. */
struct nvx_byte_cursor nvx_login_refresh_get_access_key_id(const struct nvx_login_refresh *refresh) {
    return refresh->access_key_id;
}

struct nvx_byte_cursor nvx_login_refresh_get_secret_access_key(const struct nvx_login_refresh *refresh) {
    return refresh->secret_access_key;
}

struct nvx_byte_cursor nvx_login_refresh_get_session_token(const struct nvx_login_refresh *refresh) {
    return refresh->session_token;
}

/* Returned by value, so it stays usable after the answer is gone. */
struct nvx_date_time nvx_login_refresh_get_expires_at(const struct nvx_login_refresh *refresh) {
    return refresh->expires_at;
}

struct nvx_byte_cursor nvx_login_refresh_get_refresh_token(const struct nvx_login_refresh *refresh) {
    return refresh->refresh_token;
}
