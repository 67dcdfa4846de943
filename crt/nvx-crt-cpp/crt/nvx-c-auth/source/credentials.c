#include <nvx/auth/credentials.h>

#include <nvx/auth/private/key_derivation.h>
#include <nvx/cal/ecc.h>
#include <nvx/common/allocator.h>
#include <nvx/common/string.h>

#include <string.h>

/* Immutable after creation; the identity's strings are zeroed when the last reference goes. */
struct nvx_credentials {
    struct nvx_allocator *allocator;
    uint64_t ref_count; /* atomic */
    uint64_t expiration_timepoint_seconds;
    enum nvx_credentials_identity_type identity_type;
    union {
        struct {
            struct nvx_string *access_key_id;
            struct nvx_string *secret_access_key;
            struct nvx_string *session_token;
            struct nvx_string *account_id;
        } access_key;
        struct {
            struct nvx_string *token;
        } token;
        struct {
            struct nvx_string *access_key_id;
            struct nvx_string *session_token;
            struct nvx_ecc_key_pair *ecc_key;
        } ecc;
    } identity;
};

static bool s_cursor_present(struct nvx_byte_cursor cursor) {
    return cursor.ptr != NULL && cursor.len > 0;
}

/* A copy of a present cursor; an absent one leaves *out null. False when a copy could not be made. */
static bool s_copy_optional(struct nvx_allocator *allocator, struct nvx_byte_cursor cursor, struct nvx_string **out) {
    if (!s_cursor_present(cursor)) {
        *out = NULL;
        return true;
    }
    *out = nvx_string_new_from_cursor(allocator, &cursor);
    return *out != NULL;
}

static struct nvx_credentials *s_credentials_new_zeroed(
    struct nvx_allocator *allocator,
    enum nvx_credentials_identity_type type,
    uint64_t expiration) {
    struct nvx_credentials *credentials = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_credentials));
    if (!credentials) {
        return NULL;
    }
    credentials->allocator = allocator;
    __atomic_store_n(&credentials->ref_count, 1, __ATOMIC_SEQ_CST);
    credentials->identity_type = type;
    credentials->expiration_timepoint_seconds = expiration;
    return credentials;
}

static void s_credentials_destroy(struct nvx_credentials *credentials) {
    switch (credentials->identity_type) {
        case NVX_CREDENTIALS_IDENTITY_ACCESS_KEY:
            nvx_string_destroy_secure(credentials->identity.access_key.access_key_id);
            nvx_string_destroy_secure(credentials->identity.access_key.secret_access_key);
            nvx_string_destroy_secure(credentials->identity.access_key.session_token);
            nvx_string_destroy_secure(credentials->identity.access_key.account_id);
            break;
        case NVX_CREDENTIALS_IDENTITY_TOKEN:
            nvx_string_destroy_secure(credentials->identity.token.token);
            break;
        case NVX_CREDENTIALS_IDENTITY_ECC:
            nvx_string_destroy_secure(credentials->identity.ecc.access_key_id);
            nvx_string_destroy_secure(credentials->identity.ecc.session_token);
            nvx_ecc_key_pair_release(credentials->identity.ecc.ecc_key);
            break;
        case NVX_CREDENTIALS_IDENTITY_ANONYMOUS:
            break;
    }
    nvx_mem_release(credentials->allocator, credentials);
}

struct nvx_credentials *nvx_credentials_new_with_options(
    struct nvx_allocator *allocator,
    const struct nvx_credentials_options *options) {
    if (options == NULL || !s_cursor_present(options->access_key_id_cursor) ||
        !s_cursor_present(options->secret_access_key_cursor)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials *credentials = s_credentials_new_zeroed(
        allocator, NVX_CREDENTIALS_IDENTITY_ACCESS_KEY, options->expiration_timepoint_seconds);
    if (!credentials) {
        return NULL;
    }
    if (!s_copy_optional(allocator, options->access_key_id_cursor, &credentials->identity.access_key.access_key_id) ||
        !s_copy_optional(
            allocator, options->secret_access_key_cursor, &credentials->identity.access_key.secret_access_key) ||
        !s_copy_optional(allocator, options->session_token_cursor, &credentials->identity.access_key.session_token) ||
        !s_copy_optional(allocator, options->account_id_cursor, &credentials->identity.access_key.account_id)) {
        s_credentials_destroy(credentials);
        return NULL;
    }
    return credentials;
}

struct nvx_credentials *nvx_credentials_new(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor access_key_id_cursor,
    struct nvx_byte_cursor secret_access_key_cursor,
    struct nvx_byte_cursor session_token_cursor,
    uint64_t expiration_timepoint_seconds) {
    struct nvx_credentials_options options = {
        .access_key_id_cursor = access_key_id_cursor,
        .secret_access_key_cursor = secret_access_key_cursor,
        .session_token_cursor = session_token_cursor,
        .expiration_timepoint_seconds = expiration_timepoint_seconds,
    };
    return nvx_credentials_new_with_options(allocator, &options);
}

static struct nvx_byte_cursor s_cursor_of(const struct nvx_string *str) {
    return str ? nvx_byte_cursor_from_string(str) : (struct nvx_byte_cursor){0};
}

struct nvx_credentials *nvx_credentials_new_from_string(
    struct nvx_allocator *allocator,
    const struct nvx_string *access_key_id,
    const struct nvx_string *secret_access_key,
    const struct nvx_string *session_token,
    uint64_t expiration_timepoint_seconds) {
    return nvx_credentials_new(
        allocator,
        s_cursor_of(access_key_id),
        s_cursor_of(secret_access_key),
        s_cursor_of(session_token),
        expiration_timepoint_seconds);
}

struct nvx_credentials *nvx_credentials_new_anonymous(struct nvx_allocator *allocator) {
    return s_credentials_new_zeroed(allocator, NVX_CREDENTIALS_IDENTITY_ANONYMOUS, NVX_CREDENTIALS_NEVER_EXPIRE);
}

struct nvx_credentials *nvx_credentials_new_token(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor token,
    uint64_t expiration_timepoint_seconds) {
    if (!s_cursor_present(token)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_credentials *credentials =
        s_credentials_new_zeroed(allocator, NVX_CREDENTIALS_IDENTITY_TOKEN, expiration_timepoint_seconds);
    if (!credentials) {
        return NULL;
    }
    if (!s_copy_optional(allocator, token, &credentials->identity.token.token)) {
        s_credentials_destroy(credentials);
        return NULL;
    }
    return credentials;
}

struct nvx_credentials *nvx_credentials_new_ecc(
    struct nvx_allocator *allocator,
    struct nvx_byte_cursor access_key_id,
    struct nvx_ecc_key_pair *ecc_key,
    struct nvx_byte_cursor session_token,
    uint64_t expiration_timepoint_in_seconds) {
    if (!s_cursor_present(access_key_id) || ecc_key == NULL) {
        NVX_LOGF_ERROR(NVX_LS_AUTH_GENERAL, "Provided credentials do not have a valid access_key_id or ecc_key");
        return NULL;
    }
    struct nvx_credentials *credentials =
        s_credentials_new_zeroed(allocator, NVX_CREDENTIALS_IDENTITY_ECC, expiration_timepoint_in_seconds);
    if (!credentials) {
        return NULL;
    }
    credentials->identity.ecc.ecc_key = nvx_ecc_key_pair_acquire(ecc_key);
    if (!s_copy_optional(allocator, access_key_id, &credentials->identity.ecc.access_key_id) ||
        !s_copy_optional(allocator, session_token, &credentials->identity.ecc.session_token)) {
        s_credentials_destroy(credentials);
        return NULL;
    }
    return credentials;
}

struct nvx_credentials *nvx_credentials_new_ecc_from_nvx_credentials(
    struct nvx_allocator *allocator,
    const struct nvx_credentials *credentials) {
    struct nvx_ecc_key_pair *ecc_key = nvx_ecc_key_pair_new_ecdsa_p256_key_from_nvx_credentials(allocator, credentials);
    if (ecc_key == NULL) {
        return NULL;
    }
    struct nvx_credentials *ecc_credentials = nvx_credentials_new_ecc(
        allocator,
        nvx_credentials_get_access_key_id(credentials),
        ecc_key,
        nvx_credentials_get_session_token(credentials),
        nvx_credentials_get_expiration_timepoint_seconds(credentials));
    nvx_ecc_key_pair_release(ecc_key);
    return ecc_credentials;
}

void nvx_credentials_acquire(const struct nvx_credentials *credentials) {
    if (credentials != NULL) {
        __atomic_fetch_add(&((struct nvx_credentials *)credentials)->ref_count, 1, __ATOMIC_SEQ_CST);
    }
}

void nvx_credentials_release(const struct nvx_credentials *credentials) {
    if (credentials == NULL) {
        return;
    }
    struct nvx_credentials *mutable_credentials = (struct nvx_credentials *)credentials;
    if (__atomic_sub_fetch(&mutable_credentials->ref_count, 1, __ATOMIC_SEQ_CST) == 0) {
        s_credentials_destroy(mutable_credentials);
    }
}

struct nvx_byte_cursor nvx_credentials_get_access_key_id(const struct nvx_credentials *credentials) {
    if (credentials == NULL) {
        return (struct nvx_byte_cursor){0};
    }
    switch (credentials->identity_type) {
        case NVX_CREDENTIALS_IDENTITY_ACCESS_KEY:
            return s_cursor_of(credentials->identity.access_key.access_key_id);
        case NVX_CREDENTIALS_IDENTITY_ECC:
            return s_cursor_of(credentials->identity.ecc.access_key_id);
        default:
            return (struct nvx_byte_cursor){0};
    }
}

struct nvx_byte_cursor nvx_credentials_get_secret_access_key(const struct nvx_credentials *credentials) {
    if (credentials != NULL && credentials->identity_type == NVX_CREDENTIALS_IDENTITY_ACCESS_KEY) {
        return s_cursor_of(credentials->identity.access_key.secret_access_key);
    }
    return (struct nvx_byte_cursor){0};
}

struct nvx_byte_cursor nvx_credentials_get_session_token(const struct nvx_credentials *credentials) {
    if (credentials == NULL) {
        return (struct nvx_byte_cursor){0};
    }
    switch (credentials->identity_type) {
        case NVX_CREDENTIALS_IDENTITY_ACCESS_KEY:
            return s_cursor_of(credentials->identity.access_key.session_token);
        case NVX_CREDENTIALS_IDENTITY_ECC:
            return s_cursor_of(credentials->identity.ecc.session_token);
        default:
            return (struct nvx_byte_cursor){0};
    }
}

struct nvx_byte_cursor nvx_credentials_get_account_id(const struct nvx_credentials *credentials) {
    if (credentials != NULL && credentials->identity_type == NVX_CREDENTIALS_IDENTITY_ACCESS_KEY) {
        return s_cursor_of(credentials->identity.access_key.account_id);
    }
    return (struct nvx_byte_cursor){0};
}

struct nvx_byte_cursor nvx_credentials_get_token(const struct nvx_credentials *credentials) {
    if (credentials != NULL && credentials->identity_type == NVX_CREDENTIALS_IDENTITY_TOKEN) {
        return s_cursor_of(credentials->identity.token.token);
    }
    return (struct nvx_byte_cursor){0};
}

struct nvx_ecc_key_pair *nvx_credentials_get_ecc_key_pair(const struct nvx_credentials *credentials) {
    if (credentials != NULL && credentials->identity_type == NVX_CREDENTIALS_IDENTITY_ECC) {
        return credentials->identity.ecc.ecc_key;
    }
    return NULL;
}

uint64_t nvx_credentials_get_expiration_timepoint_seconds(const struct nvx_credentials *credentials) {
    return credentials->expiration_timepoint_seconds;
}

bool nvx_credentials_is_anonymous(const struct nvx_credentials *credentials) {
    return credentials != NULL && credentials->identity_type == NVX_CREDENTIALS_IDENTITY_ANONYMOUS;
}

/* ---- provider base ---- */

void nvx_credentials_provider_init_base(
    struct nvx_credentials_provider *provider,
    struct nvx_allocator *allocator,
    struct nvx_credentials_provider_vtable *vtable,
    void *impl) {
    provider->allocator = allocator;
    provider->vtable = vtable;
    provider->impl = impl;
    __atomic_store_n(&provider->ref_count, 1, __ATOMIC_SEQ_CST);
}

struct nvx_credentials_provider *nvx_credentials_provider_acquire(struct nvx_credentials_provider *provider) {
    if (provider != NULL) {
        __atomic_fetch_add(&provider->ref_count, 1, __ATOMIC_SEQ_CST);
    }
    return provider;
}

struct nvx_credentials_provider *nvx_credentials_provider_release(struct nvx_credentials_provider *provider) {
    if (provider != NULL && __atomic_sub_fetch(&provider->ref_count, 1, __ATOMIC_SEQ_CST) == 0) {
        provider->vtable->destroy(provider);
    }
    return NULL;
}

void nvx_credentials_provider_destroy(struct nvx_credentials_provider *provider) {
    if (provider != NULL) {
        provider->vtable->destroy(provider);
    }
}

int nvx_credentials_provider_get_credentials(
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn callback,
    void *user_data) {
    return provider->vtable->get_credentials(provider, callback, user_data);
}

void nvx_credentials_provider_invoke_shutdown_callback(struct nvx_credentials_provider *provider) {
    if (provider != NULL && provider->shutdown_options.shutdown_callback != NULL) {
        provider->shutdown_options.shutdown_callback(provider->shutdown_options.shutdown_user_data);
    }
}

void nvx_credentials_query_init(
    struct nvx_credentials_query *query,
    struct nvx_credentials_provider *provider,
    nvx_on_get_credentials_callback_fn *callback,
    void *user_data) {
    nvx_linked_list_node_reset(&query->node);
    query->provider = nvx_credentials_provider_acquire(provider);
    query->callback = callback;
    query->user_data = user_data;
}

void nvx_credentials_query_clean_up(struct nvx_credentials_query *query) {
    if (query != NULL) {
        nvx_credentials_provider_release(query->provider);
    }
}
