/* Proxy authentication strategies and the per-attempt negotiators they create.
 *
 * Credentials and tokens are secrets: every buffer that held one is wiped before it is freed, and none is
 * ever logged. */

#include <nvx/http/proxy.h>

#include <nvx/common/array_list.h>
#include <nvx/common/encoding.h>
#include <nvx/common/logging.h>
#include <nvx/http/request_response.h>

#include <string.h>

static const struct nvx_byte_cursor s_proxy_authorization = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("Proxy-Authorization");
static const struct nvx_byte_cursor s_proxy_authenticate = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("Proxy-Authenticate");

/* ---- reference counting ---- */

struct nvx_http_proxy_negotiator *nvx_http_proxy_negotiator_acquire(struct nvx_http_proxy_negotiator *negotiator) {
    if (negotiator) {
        nvx_ref_count_acquire(&negotiator->ref_count);
    }
    return negotiator;
}

void nvx_http_proxy_negotiator_release(struct nvx_http_proxy_negotiator *negotiator) {
    if (negotiator) {
        nvx_ref_count_release(&negotiator->ref_count);
    }
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_acquire(struct nvx_http_proxy_strategy *strategy) {
    if (strategy) {
        nvx_ref_count_acquire(&strategy->ref_count);
    }
    return strategy;
}

void nvx_http_proxy_strategy_release(struct nvx_http_proxy_strategy *strategy) {
    if (strategy) {
        nvx_ref_count_release(&strategy->ref_count);
    }
}

struct nvx_http_proxy_negotiator *nvx_http_proxy_strategy_create_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    if (strategy == NULL || allocator == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return strategy->vtable->create_negotiator(strategy, allocator);
}

enum nvx_http_proxy_negotiation_retry_directive nvx_http_proxy_negotiator_get_retry_directive(
    struct nvx_http_proxy_negotiator *negotiator) {
    if (negotiator && negotiator->strategy_vtable.tunnelling_vtable->get_retry_directive) {
        return negotiator->strategy_vtable.tunnelling_vtable->get_retry_directive(negotiator);
    }
    return NVX_PROXY_RETRY_STOP;
}

/* ---- shared pieces ---- */

/* Adds "Proxy-Authorization: <prefix><token>", wiping the assembled value afterwards. */
static int s_add_authorization_header(
    struct nvx_allocator *allocator,
    struct nvx_http_message *message,
    const char *prefix,
    struct nvx_byte_cursor token) {
    struct nvx_byte_cursor prefix_cursor = nvx_byte_cursor_from_c_str(prefix);
    struct nvx_byte_buf value;
    if (nvx_byte_buf_init(&value, allocator, prefix_cursor.len + token.len)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    if (nvx_byte_buf_append(&value, &prefix_cursor) == NVX_OP_SUCCESS &&
        nvx_byte_buf_append(&value, &token) == NVX_OP_SUCCESS) {
        struct nvx_http_header header = {.name = s_proxy_authorization, .value = nvx_byte_cursor_from_buf(&value)};
        result = nvx_http_message_add_header(message, header);
    }
    nvx_byte_buf_clean_up_secure(&value);
    return result;
}

static int s_add_basic_proxy_authentication_header(
    struct nvx_allocator *allocator,
    struct nvx_http_message *message,
    const struct nvx_string *user_name,
    const struct nvx_string *password) {
    struct nvx_byte_buf joined;
    struct nvx_byte_buf encoded;
    NVX_ZERO_STRUCT(encoded);
    struct nvx_byte_cursor user = nvx_byte_cursor_from_string(user_name);
    struct nvx_byte_cursor pass = nvx_byte_cursor_from_string(password);
    struct nvx_byte_cursor colon = nvx_byte_cursor_from_c_str(":");
    if (nvx_byte_buf_init(&joined, allocator, user.len + pass.len + 1)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    size_t encoded_len = 0;
    if (nvx_byte_buf_append(&joined, &user) || nvx_byte_buf_append(&joined, &colon) || nvx_byte_buf_append(&joined, &pass)) {
        goto done;
    }
    struct nvx_byte_cursor joined_cursor = nvx_byte_cursor_from_buf(&joined);
    if (nvx_base64_compute_encoded_len(joined_cursor.len, &encoded_len) ||
        nvx_byte_buf_init(&encoded, allocator, encoded_len + 1)) {
        goto done;
    }
    if (nvx_base64_encode(&joined_cursor, &encoded)) {
        goto done;
    }
    /* Some encoders count a terminating zero in the length; it is not part of the header value. */
    struct nvx_byte_cursor token = nvx_byte_cursor_from_buf(&encoded);
    while (token.len > 0 && token.ptr[token.len - 1] == '\0') {
        token.len--;
    }
    result = s_add_authorization_header(allocator, message, "Basic ", token);
done:
    nvx_byte_buf_clean_up_secure(&joined);
    nvx_byte_buf_clean_up_secure(&encoded);
    return result;
}

/* A negotiator and its implementation in one block, released through the strategy's own destroy. */
static struct nvx_http_proxy_negotiator *s_negotiator_new(
    struct nvx_allocator *allocator,
    size_t impl_size,
    void **out_impl,
    nvx_simple_completion_callback *destroy) {
    struct nvx_http_proxy_negotiator *negotiator = NULL;
    if (!nvx_mem_acquire_many(
            allocator, 2, &negotiator, sizeof(struct nvx_http_proxy_negotiator), out_impl, impl_size)) {
        return NULL;
    }
    memset(negotiator, 0, sizeof(*negotiator));
    memset(*out_impl, 0, impl_size);
    negotiator->impl = *out_impl;
    nvx_ref_count_init(&negotiator->ref_count, negotiator, destroy);
    return negotiator;
}

static void s_update_state_from_status(enum nvx_proxy_negotiation_state *state, int status_code) {
    if (*state == NVX_PROXY_NEGOTIATOR_IN_PROGRESS) {
        *state = status_code == 200 ? NVX_PROXY_NEGOTIATOR_SUCCESS : NVX_PROXY_NEGOTIATOR_FAILURE;
    }
}

/* ---- basic authentication ---- */

struct nvx_http_proxy_strategy_basic_auth {
    struct nvx_allocator *allocator;
    struct nvx_string *user_name;
    struct nvx_string *password;
    struct nvx_http_proxy_strategy strategy_base;
};

struct nvx_http_proxy_negotiator_basic_auth {
    struct nvx_allocator *allocator;
    struct nvx_http_proxy_strategy *strategy;
    enum nvx_proxy_negotiation_state state;
};

static void s_destroy_basic_auth_negotiator(void *object) {
    struct nvx_http_proxy_negotiator *negotiator = object;
    struct nvx_http_proxy_negotiator_basic_auth *impl = negotiator->impl;
    nvx_http_proxy_strategy_release(impl->strategy);
    nvx_mem_release(impl->allocator, negotiator);
}

static int s_basic_auth_forward_transform(struct nvx_http_proxy_negotiator *negotiator, struct nvx_http_message *message) {
    struct nvx_http_proxy_negotiator_basic_auth *impl = negotiator->impl;
    struct nvx_http_proxy_strategy_basic_auth *strategy = impl->strategy->impl;
    return s_add_basic_proxy_authentication_header(impl->allocator, message, strategy->user_name, strategy->password);
}

static void s_basic_auth_tunnel_transform(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_basic_auth *impl = negotiator->impl;
    if (impl->state != NVX_PROXY_NEGOTIATOR_READY) {
        on_error(message, NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
        return;
    }
    impl->state = NVX_PROXY_NEGOTIATOR_IN_PROGRESS;
    struct nvx_http_proxy_strategy_basic_auth *strategy = impl->strategy->impl;
    if (s_add_basic_proxy_authentication_header(impl->allocator, message, strategy->user_name, strategy->password)) {
        on_error(message, nvx_last_error_or_unknown_error(), user_data);
        return;
    }
    on_forward(message, user_data);
}

static int s_basic_auth_on_status(struct nvx_http_proxy_negotiator *negotiator, int status_code) {
    struct nvx_http_proxy_negotiator_basic_auth *impl = negotiator->impl;
    s_update_state_from_status(&impl->state, status_code);
    return NVX_OP_SUCCESS;
}

static const struct nvx_http_proxy_negotiator_forwarding_vtable s_basic_auth_proxy_negotiator_forwarding_vtable = {
    .forward_request_transform = s_basic_auth_forward_transform,
};

static const struct nvx_http_proxy_negotiator_tunnelling_vtable s_basic_auth_proxy_negotiator_tunneling_vtable = {
    .connect_request_transform = s_basic_auth_tunnel_transform,
    .on_status = s_basic_auth_on_status,
};

static struct nvx_http_proxy_negotiator *s_create_basic_auth_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    struct nvx_http_proxy_negotiator_basic_auth *impl = NULL;
    struct nvx_http_proxy_negotiator *negotiator =
        s_negotiator_new(allocator, sizeof(*impl), (void **)&impl, s_destroy_basic_auth_negotiator);
    if (!negotiator) {
        return NULL;
    }
    impl->allocator = allocator;
    impl->strategy = nvx_http_proxy_strategy_acquire(strategy);
    if (strategy->proxy_connection_type == NVX_HTTP_PROXY_CONNECTION_FORWARD) {
        negotiator->strategy_vtable.forwarding_vtable = &s_basic_auth_proxy_negotiator_forwarding_vtable;
    } else {
        negotiator->strategy_vtable.tunnelling_vtable = &s_basic_auth_proxy_negotiator_tunneling_vtable;
    }
    return negotiator;
}

static const struct nvx_http_proxy_strategy_vtable s_basic_auth_proxy_strategy_vtable = {
    .create_negotiator = s_create_basic_auth_negotiator,
};

static void s_destroy_basic_auth_strategy(void *object) {
    struct nvx_http_proxy_strategy *strategy = object;
    struct nvx_http_proxy_strategy_basic_auth *impl = strategy->impl;
    nvx_string_destroy_secure(impl->user_name);
    nvx_string_destroy_secure(impl->password);
    nvx_mem_release(impl->allocator, impl);
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_basic_auth(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_basic_auth_options *config) {
    if (allocator == NULL || config == NULL ||
        (config->proxy_connection_type != NVX_HTTP_PROXY_CONNECTION_FORWARD &&
         config->proxy_connection_type != NVX_HTTP_PROXY_CONNECTION_TUNNEL)) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_http_proxy_strategy_basic_auth *impl = nvx_mem_calloc(allocator, 1, sizeof(*impl));
    if (!impl) {
        return NULL;
    }
    impl->allocator = allocator;
    impl->user_name = nvx_string_new_from_cursor(allocator, &config->user_name);
    impl->password = nvx_string_new_from_cursor(allocator, &config->password);
    if (impl->user_name == NULL || impl->password == NULL) {
        nvx_string_destroy_secure(impl->user_name);
        nvx_string_destroy_secure(impl->password);
        nvx_mem_release(allocator, impl);
        return NULL;
    }
    impl->strategy_base.vtable = &s_basic_auth_proxy_strategy_vtable;
    impl->strategy_base.impl = impl;
    impl->strategy_base.proxy_connection_type = config->proxy_connection_type;
    nvx_ref_count_init(&impl->strategy_base.ref_count, &impl->strategy_base, s_destroy_basic_auth_strategy);
    return &impl->strategy_base;
}

/* ---- identities ---- */

struct nvx_http_proxy_strategy_simple {
    struct nvx_allocator *allocator;
    struct nvx_http_proxy_strategy strategy_base;
};

struct nvx_http_proxy_negotiator_one_time_identity {
    struct nvx_allocator *allocator;
    enum nvx_proxy_negotiation_state state;
};

static void s_destroy_plain_negotiator(void *object) {
    struct nvx_http_proxy_negotiator *negotiator = object;
    struct nvx_allocator **allocator = negotiator->impl; /* every plain impl starts with its allocator */
    nvx_mem_release(*allocator, negotiator);
}

static void s_one_time_identity_transform(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_one_time_identity *impl = negotiator->impl;
    if (impl->state != NVX_PROXY_NEGOTIATOR_READY) {
        on_error(message, NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
        return;
    }
    impl->state = NVX_PROXY_NEGOTIATOR_IN_PROGRESS;
    on_forward(message, user_data);
}

static int s_one_time_identity_on_status(struct nvx_http_proxy_negotiator *negotiator, int status_code) {
    struct nvx_http_proxy_negotiator_one_time_identity *impl = negotiator->impl;
    s_update_state_from_status(&impl->state, status_code);
    return NVX_OP_SUCCESS;
}

static const struct nvx_http_proxy_negotiator_tunnelling_vtable s_one_time_identity_proxy_negotiator_tunneling_vtable = {
    .connect_request_transform = s_one_time_identity_transform,
    .on_status = s_one_time_identity_on_status,
};

static int s_forwarding_identity_transform(struct nvx_http_proxy_negotiator *negotiator, struct nvx_http_message *message) {
    (void)negotiator;
    (void)message;
    return NVX_OP_SUCCESS;
}

static const struct nvx_http_proxy_negotiator_forwarding_vtable s_forwarding_identity_proxy_negotiator_tunneling_vtable = {
    .forward_request_transform = s_forwarding_identity_transform,
};

static struct nvx_http_proxy_negotiator *s_create_one_time_identity_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    (void)strategy;
    struct nvx_http_proxy_negotiator_one_time_identity *impl = NULL;
    struct nvx_http_proxy_negotiator *negotiator =
        s_negotiator_new(allocator, sizeof(*impl), (void **)&impl, s_destroy_plain_negotiator);
    if (!negotiator) {
        return NULL;
    }
    impl->allocator = allocator;
    negotiator->strategy_vtable.tunnelling_vtable = &s_one_time_identity_proxy_negotiator_tunneling_vtable;
    return negotiator;
}

static struct nvx_http_proxy_negotiator *s_create_forwarding_identity_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    (void)strategy;
    struct nvx_http_proxy_negotiator_one_time_identity *impl = NULL;
    struct nvx_http_proxy_negotiator *negotiator =
        s_negotiator_new(allocator, sizeof(*impl), (void **)&impl, s_destroy_plain_negotiator);
    if (!negotiator) {
        return NULL;
    }
    impl->allocator = allocator;
    negotiator->strategy_vtable.forwarding_vtable = &s_forwarding_identity_proxy_negotiator_tunneling_vtable;
    return negotiator;
}

static const struct nvx_http_proxy_strategy_vtable s_one_time_identity_proxy_strategy_vtable = {
    .create_negotiator = s_create_one_time_identity_negotiator,
};
static const struct nvx_http_proxy_strategy_vtable s_forwarding_identity_strategy_vtable = {
    .create_negotiator = s_create_forwarding_identity_negotiator,
};

static void s_destroy_simple_strategy(void *object) {
    struct nvx_http_proxy_strategy *strategy = object;
    struct nvx_http_proxy_strategy_simple *impl = strategy->impl;
    nvx_mem_release(impl->allocator, impl);
}

static struct nvx_http_proxy_strategy *s_simple_strategy_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_vtable *vtable,
    enum nvx_http_proxy_connection_type type) {
    if (allocator == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_http_proxy_strategy_simple *impl = nvx_mem_calloc(allocator, 1, sizeof(*impl));
    if (!impl) {
        return NULL;
    }
    impl->allocator = allocator;
    impl->strategy_base.vtable = vtable;
    impl->strategy_base.impl = impl;
    impl->strategy_base.proxy_connection_type = type;
    nvx_ref_count_init(&impl->strategy_base.ref_count, &impl->strategy_base, s_destroy_simple_strategy);
    return &impl->strategy_base;
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_forwarding_identity(struct nvx_allocator *allocator) {
    return s_simple_strategy_new(allocator, &s_forwarding_identity_strategy_vtable, NVX_HTTP_PROXY_CONNECTION_FORWARD);
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_one_time_identity(struct nvx_allocator *allocator) {
    return s_simple_strategy_new(allocator, &s_one_time_identity_proxy_strategy_vtable, NVX_HTTP_PROXY_CONNECTION_TUNNEL);
}

/* ---- Kerberos and NTLM: tokens from the caller's callbacks ---- */

struct nvx_http_proxy_strategy_token {
    struct nvx_allocator *allocator;
    nvx_http_proxy_negotiation_get_token_sync_fn *get_token;
    nvx_http_proxy_negotiation_get_challenge_token_sync_fn *get_challenge_token;
    void *user_data;
    struct nvx_http_proxy_strategy strategy_base;
};

struct nvx_http_proxy_negotiator_token {
    struct nvx_allocator *allocator;
    struct nvx_http_proxy_strategy *strategy;
    enum nvx_proxy_negotiation_state state;
    struct nvx_string *challenge_token;
};

static void s_destroy_token_negotiator(void *object) {
    struct nvx_http_proxy_negotiator *negotiator = object;
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    nvx_string_destroy_secure(impl->challenge_token);
    nvx_http_proxy_strategy_release(impl->strategy);
    nvx_mem_release(impl->allocator, negotiator);
}

/* Used once: a second transform fails, telling an ended negotiation from one still running. */
static bool s_token_entry_check(
    struct nvx_http_proxy_negotiator_token *impl,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    void *user_data) {
    if (impl->state == NVX_PROXY_NEGOTIATOR_READY) {
        return true;
    }
    on_error(
        message,
        impl->state == NVX_PROXY_NEGOTIATOR_FAILURE ? NVX_ERROR_HTTP_PROXY_CONNECT_FAILED : NVX_ERROR_INVALID_STATE,
        user_data);
    return false;
}

/* Adds "<prefix><token>" and continues; the token is wiped in every case. */
static void s_finish_token_transform(
    struct nvx_http_proxy_negotiator_token *impl,
    struct nvx_http_message *message,
    const char *prefix,
    struct nvx_string *token,
    int callback_error,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    int error = callback_error;
    if (error == NVX_ERROR_SUCCESS && token != NULL) {
        if (s_add_authorization_header(impl->allocator, message, prefix, nvx_byte_cursor_from_string(token)) ==
            NVX_OP_SUCCESS) {
            nvx_string_destroy_secure(token);
            on_forward(message, user_data);
            return;
        }
        error = nvx_last_error_or_unknown_error();
    }
    if (error == NVX_ERROR_SUCCESS) {
        error = NVX_ERROR_UNKNOWN;
    }
    nvx_string_destroy_secure(token);
    on_error(message, error, user_data);
}

static void s_kerberos_transform(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    if (!s_token_entry_check(impl, message, on_error, user_data)) {
        return;
    }
    impl->state = NVX_PROXY_NEGOTIATOR_IN_PROGRESS;
    struct nvx_http_proxy_strategy_token *strategy = impl->strategy->impl;
    int error = NVX_ERROR_SUCCESS;
    struct nvx_string *token = strategy->get_token(strategy->user_data, &error);
    s_finish_token_transform(impl, message, "Negotiate ", token, error, on_error, on_forward, user_data);
}

static void s_ntlm_credential_transform(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    if (!s_token_entry_check(impl, message, on_error, user_data)) {
        return;
    }
    impl->state = NVX_PROXY_NEGOTIATOR_IN_PROGRESS;
    struct nvx_http_proxy_strategy_token *strategy = impl->strategy->impl;
    int error = NVX_ERROR_SUCCESS;
    struct nvx_string *token = strategy->get_token(strategy->user_data, &error);
    s_finish_token_transform(impl, message, "NTLM ", token, error, on_error, on_forward, user_data);
}

static void s_ntlm_transform(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    if (!s_token_entry_check(impl, message, on_error, user_data)) {
        return;
    }
    if (impl->challenge_token == NULL) {
        on_error(message, NVX_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING, user_data);
        return;
    }
    impl->state = NVX_PROXY_NEGOTIATOR_IN_PROGRESS;
    struct nvx_http_proxy_strategy_token *strategy = impl->strategy->impl;
    int error = NVX_ERROR_SUCCESS;
    struct nvx_byte_cursor challenge = nvx_byte_cursor_from_string(impl->challenge_token);
    struct nvx_string *token = strategy->get_challenge_token(strategy->user_data, &challenge, &error);
    s_finish_token_transform(impl, message, "NTLM ", token, error, on_error, on_forward, user_data);
}

static int s_token_on_status(struct nvx_http_proxy_negotiator *negotiator, int status_code) {
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    s_update_state_from_status(&impl->state, status_code);
    return NVX_OP_SUCCESS;
}

static int s_token_ignore_headers(
    struct nvx_http_proxy_negotiator *negotiator,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers) {
    (void)negotiator;
    (void)header_block;
    (void)header_array;
    (void)num_headers;
    return NVX_OP_SUCCESS;
}

static int s_token_ignore_body(struct nvx_http_proxy_negotiator *negotiator, const struct nvx_byte_cursor *data) {
    (void)negotiator;
    (void)data;
    return NVX_OP_SUCCESS;
}

static int s_ntlm_capture_challenge(
    struct nvx_http_proxy_negotiator *negotiator,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers) {
    struct nvx_http_proxy_negotiator_token *impl = negotiator->impl;
    if (header_block != NVX_HTTP_HEADER_BLOCK_MAIN || impl->state != NVX_PROXY_NEGOTIATOR_READY) {
        return NVX_OP_SUCCESS;
    }
    for (size_t i = 0; i < num_headers; ++i) {
        if (nvx_byte_cursor_eq_ignore_case(&header_array[i].name, &s_proxy_authenticate)) {
            nvx_string_destroy_secure(impl->challenge_token);
            impl->challenge_token = nvx_string_new_from_cursor(impl->allocator, &header_array[i].value);
            break;
        }
    }
    return NVX_OP_SUCCESS;
}

static enum nvx_http_proxy_negotiation_retry_directive s_ntlm_retry_directive(struct nvx_http_proxy_negotiator *negotiator) {
    (void)negotiator;
    return NVX_PROXY_RETRY_CURRENT_CONNECTION;
}

static const struct nvx_http_proxy_negotiator_tunnelling_vtable s_tunneling_kerberos_proxy_negotiator_tunneling_vtable = {
    .connect_request_transform = s_kerberos_transform,
    .on_incoming_headers = s_token_ignore_headers,
    .on_status = s_token_on_status,
    .on_incoming_body = s_token_ignore_body,
};

static const struct nvx_http_proxy_negotiator_tunnelling_vtable
    s_tunneling_ntlm_proxy_credential_negotiator_tunneling_vtable = {
        .connect_request_transform = s_ntlm_credential_transform,
        .on_incoming_headers = s_ntlm_capture_challenge,
        .on_status = s_token_on_status,
        .on_incoming_body = s_token_ignore_body,
};

static const struct nvx_http_proxy_negotiator_tunnelling_vtable s_tunneling_ntlm_proxy_negotiator_tunneling_vtable = {
    .connect_request_transform = s_ntlm_transform,
    .on_incoming_headers = s_ntlm_capture_challenge,
    .on_status = s_token_on_status,
    .on_incoming_body = s_token_ignore_body,
    .get_retry_directive = s_ntlm_retry_directive,
};

static struct nvx_http_proxy_negotiator *s_token_negotiator_new(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_negotiator_tunnelling_vtable *vtable) {
    struct nvx_http_proxy_negotiator_token *impl = NULL;
    struct nvx_http_proxy_negotiator *negotiator =
        s_negotiator_new(allocator, sizeof(*impl), (void **)&impl, s_destroy_token_negotiator);
    if (!negotiator) {
        return NULL;
    }
    impl->allocator = allocator;
    impl->strategy = nvx_http_proxy_strategy_acquire(strategy);
    negotiator->strategy_vtable.tunnelling_vtable = vtable;
    return negotiator;
}

static struct nvx_http_proxy_negotiator *s_create_kerberos_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    return s_token_negotiator_new(strategy, allocator, &s_tunneling_kerberos_proxy_negotiator_tunneling_vtable);
}
static struct nvx_http_proxy_negotiator *s_create_ntlm_credential_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    return s_token_negotiator_new(strategy, allocator, &s_tunneling_ntlm_proxy_credential_negotiator_tunneling_vtable);
}
static struct nvx_http_proxy_negotiator *s_create_ntlm_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    return s_token_negotiator_new(strategy, allocator, &s_tunneling_ntlm_proxy_negotiator_tunneling_vtable);
}

static const struct nvx_http_proxy_strategy_vtable s_tunneling_kerberos_strategy_vtable = {
    .create_negotiator = s_create_kerberos_negotiator,
};
static const struct nvx_http_proxy_strategy_vtable s_tunneling_ntlm_credential_strategy_vtable = {
    .create_negotiator = s_create_ntlm_credential_negotiator,
};
static const struct nvx_http_proxy_strategy_vtable s_tunneling_ntlm_strategy_vtable = {
    .create_negotiator = s_create_ntlm_negotiator,
};

static void s_destroy_token_strategy(void *object) {
    struct nvx_http_proxy_strategy *strategy = object;
    struct nvx_http_proxy_strategy_token *impl = strategy->impl;
    nvx_mem_release(impl->allocator, impl);
}

static struct nvx_http_proxy_strategy *s_token_strategy_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_vtable *vtable,
    nvx_http_proxy_negotiation_get_token_sync_fn *get_token,
    nvx_http_proxy_negotiation_get_challenge_token_sync_fn *get_challenge_token,
    void *user_data) {
    struct nvx_http_proxy_strategy_token *impl = nvx_mem_calloc(allocator, 1, sizeof(*impl));
    if (!impl) {
        return NULL;
    }
    impl->allocator = allocator;
    impl->get_token = get_token;
    impl->get_challenge_token = get_challenge_token;
    impl->user_data = user_data;
    impl->strategy_base.vtable = vtable;
    impl->strategy_base.impl = impl;
    impl->strategy_base.proxy_connection_type = NVX_HTTP_PROXY_CONNECTION_TUNNEL;
    nvx_ref_count_init(&impl->strategy_base.ref_count, &impl->strategy_base, s_destroy_token_strategy);
    return &impl->strategy_base;
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_kerberos(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_kerberos_options *config) {
    if (allocator == NULL || config == NULL || config->get_token == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return s_token_strategy_new(allocator, &s_tunneling_kerberos_strategy_vtable, config->get_token, NULL, config->user_data);
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_ntlm_credential(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_ntlm_options *config) {
    if (allocator == NULL || config == NULL || config->get_token == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return s_token_strategy_new(
        allocator, &s_tunneling_ntlm_credential_strategy_vtable, config->get_token, config->get_challenge_token, config->user_data);
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_ntlm(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_ntlm_options *config) {
    if (allocator == NULL || config == NULL || config->get_challenge_token == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    return s_token_strategy_new(
        allocator, &s_tunneling_ntlm_strategy_vtable, config->get_token, config->get_challenge_token, config->user_data);
}

/* ---- sequences ---- */

struct nvx_http_proxy_strategy_tunneling_sequence {
    struct nvx_allocator *allocator;
    struct nvx_array_list strategies; /* of struct nvx_http_proxy_strategy * */
    struct nvx_http_proxy_strategy strategy_base;
};

struct nvx_http_proxy_negotiator_tunneling_sequence {
    struct nvx_allocator *allocator;
    struct nvx_array_list negotiators; /* of struct nvx_http_proxy_negotiator * */
    size_t current_negotiator_transform_index;
    void *original_internal_proxy_user_data;
    nvx_http_proxy_negotiation_terminate_fn *original_negotiation_termination_callback;
    nvx_http_proxy_negotiation_http_request_forward_fn *original_negotiation_http_request_forward_callback;
};

static struct nvx_http_proxy_negotiator *s_sequence_at(struct nvx_http_proxy_negotiator_tunneling_sequence *impl, size_t i) {
    struct nvx_http_proxy_negotiator *negotiator = NULL;
    nvx_array_list_get_at(&impl->negotiators, &negotiator, i);
    return negotiator;
}

static void s_sequence_tunnel_iteration_termination_callback(struct nvx_http_message *message, int error_code, void *user_data) {
    struct nvx_http_proxy_negotiator *negotiator = user_data;
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    NVX_LOGF_WARN(
        NVX_LS_HTTP_PROXY_NEGOTIATION, "(id=%p) Proxy negotiation step failed with error %d", (void *)negotiator, error_code);
    bool more = impl->current_negotiator_transform_index < nvx_array_list_length(&impl->negotiators);
    impl->original_negotiation_termination_callback(
        message,
        more ? NVX_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE : NVX_ERROR_HTTP_PROXY_CONNECT_FAILED,
        impl->original_internal_proxy_user_data);
}

static void s_sequence_tunnel_iteration_forward_callback(struct nvx_http_message *message, void *user_data) {
    struct nvx_http_proxy_negotiator *negotiator = user_data;
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    impl->original_negotiation_http_request_forward_callback(message, impl->original_internal_proxy_user_data);
}

static void s_sequence_tunnel_transform_connect(
    struct nvx_http_proxy_negotiator *negotiator,
    struct nvx_http_message *message,
    nvx_http_proxy_negotiation_terminate_fn *on_error,
    nvx_http_proxy_negotiation_http_request_forward_fn *on_forward,
    void *user_data) {
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    impl->original_internal_proxy_user_data = user_data;
    impl->original_negotiation_termination_callback = on_error;
    impl->original_negotiation_http_request_forward_callback = on_forward;
    if (impl->current_negotiator_transform_index >= nvx_array_list_length(&impl->negotiators)) {
        on_error(message, NVX_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
        return;
    }
    struct nvx_http_proxy_negotiator *current = s_sequence_at(impl, impl->current_negotiator_transform_index++);
    current->strategy_vtable.tunnelling_vtable->connect_request_transform(
        current,
        message,
        s_sequence_tunnel_iteration_termination_callback,
        s_sequence_tunnel_iteration_forward_callback,
        negotiator);
}

static int s_sequence_on_incoming_headers(
    struct nvx_http_proxy_negotiator *negotiator,
    enum nvx_http_header_block header_block,
    const struct nvx_http_header *header_array,
    size_t num_headers) {
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    for (size_t i = 0; i < nvx_array_list_length(&impl->negotiators); ++i) {
        struct nvx_http_proxy_negotiator *n = s_sequence_at(impl, i);
        if (n->strategy_vtable.tunnelling_vtable->on_incoming_headers) {
            n->strategy_vtable.tunnelling_vtable->on_incoming_headers(n, header_block, header_array, num_headers);
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_sequence_on_status(struct nvx_http_proxy_negotiator *negotiator, int status_code) {
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    for (size_t i = 0; i < nvx_array_list_length(&impl->negotiators); ++i) {
        struct nvx_http_proxy_negotiator *n = s_sequence_at(impl, i);
        if (n->strategy_vtable.tunnelling_vtable->on_status) {
            n->strategy_vtable.tunnelling_vtable->on_status(n, status_code);
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_sequence_on_incoming_body(struct nvx_http_proxy_negotiator *negotiator, const struct nvx_byte_cursor *data) {
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    for (size_t i = 0; i < nvx_array_list_length(&impl->negotiators); ++i) {
        struct nvx_http_proxy_negotiator *n = s_sequence_at(impl, i);
        if (n->strategy_vtable.tunnelling_vtable->on_incoming_body) {
            n->strategy_vtable.tunnelling_vtable->on_incoming_body(n, data);
        }
    }
    return NVX_OP_SUCCESS;
}

static enum nvx_http_proxy_negotiation_retry_directive s_sequence_get_retry_directive(
    struct nvx_http_proxy_negotiator *negotiator) {
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    if (impl->current_negotiator_transform_index >= nvx_array_list_length(&impl->negotiators)) {
        return NVX_PROXY_RETRY_STOP;
    }
    struct nvx_http_proxy_negotiator *next = s_sequence_at(impl, impl->current_negotiator_transform_index);
    if (next->strategy_vtable.tunnelling_vtable->get_retry_directive &&
        next->strategy_vtable.tunnelling_vtable->get_retry_directive(next) == NVX_PROXY_RETRY_CURRENT_CONNECTION) {
        return NVX_PROXY_RETRY_CURRENT_CONNECTION;
    }
    return NVX_PROXY_RETRY_NEW_CONNECTION;
}

static const struct nvx_http_proxy_negotiator_tunnelling_vtable s_tunneling_sequence_proxy_negotiator_tunneling_vtable = {
    .connect_request_transform = s_sequence_tunnel_transform_connect,
    .on_incoming_headers = s_sequence_on_incoming_headers,
    .on_status = s_sequence_on_status,
    .on_incoming_body = s_sequence_on_incoming_body,
    .get_retry_directive = s_sequence_get_retry_directive,
};

static void s_destroy_sequence_negotiator(void *object) {
    struct nvx_http_proxy_negotiator *negotiator = object;
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = negotiator->impl;
    for (size_t i = 0; i < nvx_array_list_length(&impl->negotiators); ++i) {
        nvx_http_proxy_negotiator_release(s_sequence_at(impl, i));
    }
    nvx_array_list_clean_up(&impl->negotiators);
    nvx_mem_release(impl->allocator, negotiator);
}

static struct nvx_http_proxy_negotiator *s_create_tunneling_sequence_negotiator(
    struct nvx_http_proxy_strategy *strategy,
    struct nvx_allocator *allocator) {
    struct nvx_http_proxy_strategy_tunneling_sequence *strategy_impl = strategy->impl;
    struct nvx_http_proxy_negotiator_tunneling_sequence *impl = NULL;
    struct nvx_http_proxy_negotiator *negotiator =
        s_negotiator_new(allocator, sizeof(*impl), (void **)&impl, s_destroy_sequence_negotiator);
    if (!negotiator) {
        return NULL;
    }
    impl->allocator = allocator;
    negotiator->strategy_vtable.tunnelling_vtable = &s_tunneling_sequence_proxy_negotiator_tunneling_vtable;
    size_t count = nvx_array_list_length(&strategy_impl->strategies);
    nvx_array_list_init_dynamic(&impl->negotiators, allocator, count, sizeof(struct nvx_http_proxy_negotiator *));
    for (size_t i = 0; i < count; ++i) {
        struct nvx_http_proxy_strategy *member = NULL;
        nvx_array_list_get_at(&strategy_impl->strategies, &member, i);
        struct nvx_http_proxy_negotiator *member_negotiator = nvx_http_proxy_strategy_create_negotiator(member, allocator);
        if (member_negotiator == NULL) {
            nvx_http_proxy_negotiator_release(negotiator);
            return NULL;
        }
        nvx_array_list_push_back(&impl->negotiators, &member_negotiator);
    }
    return negotiator;
}

static const struct nvx_http_proxy_strategy_vtable s_tunneling_sequence_strategy_vtable = {
    .create_negotiator = s_create_tunneling_sequence_negotiator,
};

static void s_destroy_sequence_strategy(void *object) {
    struct nvx_http_proxy_strategy *strategy = object;
    struct nvx_http_proxy_strategy_tunneling_sequence *impl = strategy->impl;
    for (size_t i = 0; i < nvx_array_list_length(&impl->strategies); ++i) {
        struct nvx_http_proxy_strategy *member = NULL;
        nvx_array_list_get_at(&impl->strategies, &member, i);
        nvx_http_proxy_strategy_release(member);
    }
    nvx_array_list_clean_up(&impl->strategies);
    nvx_mem_release(impl->allocator, impl);
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_sequence(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_sequence_options *config) {
    if (allocator == NULL || config == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    for (size_t i = 0; i < config->strategy_count; ++i) {
        if (config->strategies[i] == NULL) {
            nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
            return NULL;
        }
    }
    struct nvx_http_proxy_strategy_tunneling_sequence *impl = nvx_mem_calloc(allocator, 1, sizeof(*impl));
    if (!impl) {
        return NULL;
    }
    impl->allocator = allocator;
    nvx_array_list_init_dynamic(&impl->strategies, allocator, config->strategy_count, sizeof(struct nvx_http_proxy_strategy *));
    for (size_t i = 0; i < config->strategy_count; ++i) {
        struct nvx_http_proxy_strategy *member = nvx_http_proxy_strategy_acquire(config->strategies[i]);
        nvx_array_list_push_back(&impl->strategies, &member);
    }
    impl->strategy_base.vtable = &s_tunneling_sequence_strategy_vtable;
    impl->strategy_base.impl = impl;
    impl->strategy_base.proxy_connection_type = NVX_HTTP_PROXY_CONNECTION_TUNNEL;
    nvx_ref_count_init(&impl->strategy_base.ref_count, &impl->strategy_base, s_destroy_sequence_strategy);
    return &impl->strategy_base;
}

struct nvx_http_proxy_strategy *nvx_http_proxy_strategy_new_tunneling_adaptive(
    struct nvx_allocator *allocator,
    const struct nvx_http_proxy_strategy_tunneling_adaptive_options *config) {
    if (allocator == NULL || config == NULL) {
        nvx_raise_error(NVX_ERROR_INVALID_ARGUMENT);
        return NULL;
    }
    struct nvx_http_proxy_strategy *members[4] = {NULL, NULL, NULL, NULL};
    size_t count = 0;
    struct nvx_http_proxy_strategy *result = NULL;
    members[count++] = nvx_http_proxy_strategy_new_tunneling_one_time_identity(allocator);
    if (config->kerberos_options) {
        if ((members[count++] = nvx_http_proxy_strategy_new_tunneling_kerberos(allocator, config->kerberos_options)) == NULL) {
            goto done;
        }
    }
    if (config->ntlm_options) {
        if ((members[count++] = nvx_http_proxy_strategy_new_tunneling_ntlm_credential(allocator, config->ntlm_options)) ==
                NULL ||
            (members[count++] = nvx_http_proxy_strategy_new_tunneling_ntlm(allocator, config->ntlm_options)) == NULL) {
            goto done;
        }
    }
    struct nvx_http_proxy_strategy_tunneling_sequence_options sequence = {.strategies = members, .strategy_count = count};
    result = nvx_http_proxy_strategy_new_tunneling_sequence(allocator, &sequence);
done:
    for (size_t i = 0; i < count; ++i) {
        nvx_http_proxy_strategy_release(members[i]);
    }
    return result;
}
