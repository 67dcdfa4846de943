/*
 * The first half of request signing: the signing state, the dates, the payload hash, the credential scope and the
 * canonical request (or the payload line of a chunk, event or trailer signature). The service checks the signature
 * against its own canonical form, so every byte here counts.
 */

#include <nvx/auth/private/nvx_signing.h>

#include <nvx/auth/credentials.h>
#include <nvx/auth/private/signing_tables.h>
#include <nvx/cal/hash.h>
#include <nvx/common/allocator.h>
#include <nvx/common/array_list.h>
#include <nvx/common/assert.h>
#include <nvx/common/encoding.h>
#include <nvx/common/math.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/io/stream.h>

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

/* Starting capacities. Appends whose names end in "dynamic" grow a buffer beyond them, so for
   those a size merely saves reallocations. The date formatter writes to the date and scope buffers
   through calls without that suffix; keep those two well above the 16 characters of a full basic
   date and the 8 of a short one. */
#define CANONICAL_REQUEST_STARTING_SIZE 1024
#define STRING_TO_SIGN_STARTING_SIZE 256
#define SIGNED_HEADERS_STARTING_SIZE 256
#define CANONICAL_HEADER_BLOCK_STARTING_SIZE 1024
/* A SHA-256 digest has 32 bytes and its hex form 64 characters. A literal payload value that is
   longer still fits, because the buffer grows. */
#define PAYLOAD_HASH_STARTING_SIZE (NVX_SHA256_LEN * 2)
#define CREDENTIAL_SCOPE_STARTING_SIZE 128
#define ACCESS_CREDENTIAL_SCOPE_STARTING_SIZE 149
#define DATE_STARTING_SIZE 100
#define SIGNATURE_STARTING_SIZE (NVX_SHA256_LEN * 2)
#define STRING_TO_SIGN_PAYLOAD_STARTING_SIZE (NVX_SHA256_LEN * 2)
#define SCRATCH_BUF_STARTING_SIZE 256
/* Capacity to which the scratch buffer is raised for reading a body, and so the largest piece read
   and hashed at a time. */
#define PAYLOAD_HASH_PIECE_SIZE 4096
#define DEFAULT_QUERY_PARAM_COUNT 10

static const struct nvx_byte_cursor s_hmac_algorithm_name = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("NVX4-HMAC-SHA256");
static const struct nvx_byte_cursor s_ecdsa_algorithm_name =
    NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("NVX4-ECDSA-P256-SHA256");
static const struct nvx_byte_cursor s_scope_terminator = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("nvx4_request");
/* For query-signed requests to this service the body is not hashed. s_build_payload_hash and
   s_add_signature_headers both test for it and must agree, since the header has to carry the same
   value that ends the canonical request. */
static const struct nvx_byte_cursor s_unsigned_payload_service = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("vpc-quivane-svcs");

struct nvx_byte_cursor nvx_signing_request_algorithm_name(enum nvx_signing_algorithm algorithm) {
    /* Both symmetric variants share the HMAC name; the algorithm value alone does not show up in
       it. The query builder puts this text into the algorithm parameter. */
    return algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC ? s_ecdsa_algorithm_name : s_hmac_algorithm_name;
}

/* ---- state ---- */

static int s_copy_config_strings(struct nvx_signing_state_nvx *state, const struct nvx_signing_config_nvx *config) {
    /* Gives the state its own copy of the three texts, packed into one buffer. A region of 9
       bytes, a service of 2 and an empty body value need 11 bytes, and the cursors then start at
       offsets 0, 9 and 11. The sum is checked for overflow before anything is allocated. */
    size_t total = 0;
    if (nvx_add_size_checked(config->region.len, config->service.len, &total) ||
        nvx_add_size_checked(total, config->signed_body_value.len, &total)) {
        return NVX_OP_ERR;
    }
    if (nvx_byte_buf_init(&state->config_string_buffer, state->allocator, total)) {
        return NVX_OP_ERR;
    }
    /* Room was reserved for all three, so the buffer never moves while the cursors are taken. */
    struct nvx_byte_buf *buffer = &state->config_string_buffer;
    /* These cursors were filled by the struct copy in nvx_signing_state_new and still point at the
       caller's memory; the loop redirects them one by one. */
    struct nvx_byte_cursor *targets[] = {
        &state->config.region, &state->config.service, &state->config.signed_body_value};
    for (size_t i = 0; i < NVX_ARRAY_SIZE(targets); ++i) {
        struct nvx_byte_cursor source = *targets[i];
        /* Taken before the append moves the length on, because this is where the copy will begin. */
        uint8_t *start = buffer->buffer + buffer->len;
        nvx_byte_buf_append(buffer, &source);
        *targets[i] = nvx_byte_cursor_from_array(start, source.len);
    }
    return NVX_OP_SUCCESS;
}

/* Validates, then builds a state that owns its strings, buffers and credentials references. The
   signable is stored as a bare pointer and must outlive the state. On failure the result is null
   and whatever was already built is released; on_complete is only stored here, not called. */
struct nvx_signing_state_nvx *nvx_signing_state_new(
    struct nvx_allocator *allocator,
    const struct nvx_signing_config_nvx *config,
    const struct nvx_signable *signable,
    nvx_signing_complete_fn *on_complete,
    void *user_data) {
    if (nvx_validate_nvx_signing_config_nvx(config)) {
        return NULL;
    }
    /* Zeroed memory is what makes the error path work: nvx_signing_state_destroy can run on a
       half-built state because members not reached yet are still zero. */
    struct nvx_signing_state_nvx *state = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_signing_state_nvx));
    if (!state) {
        return NULL;
    }
    state->allocator = allocator;
    state->signable = signable;
    state->on_complete = on_complete;
    state->user_data = user_data;
    state->config = *config;
    /* The struct copy brought over the caller's pointers without taking references. They are
       cleared so that a failure before the acquires below does not release references that this
       state never held. */
    state->config.credentials = NULL;
    state->config.credentials_provider = NULL;

    if (s_copy_config_strings(state, config)) {
        goto on_error;
    }
    /* Either source may be absent. With just a provider given, config.credentials stays null here
       and must be filled in before the canonical request is built, because the credential scope
       reads the access key id. */
    if (config->credentials != NULL) {
        nvx_credentials_acquire(config->credentials);
        state->config.credentials = config->credentials;
    }
    if (config->credentials_provider != NULL) {
        state->config.credentials_provider = nvx_credentials_provider_acquire(config->credentials_provider);
    }
    if (nvx_signing_result_init(&state->result, allocator)) {
        goto on_error;
    }
    /* Pairs each working buffer with its starting size. A buffer added here also has to be listed
       in nvx_signing_state_destroy, which keeps its own table. */
    struct {
        struct nvx_byte_buf *buffer;
        size_t size;
    } buffers[] = {
        {&state->canonical_request, CANONICAL_REQUEST_STARTING_SIZE},
        {&state->string_to_sign, STRING_TO_SIGN_STARTING_SIZE},
        {&state->signed_headers, SIGNED_HEADERS_STARTING_SIZE},
        {&state->canonical_header_block, CANONICAL_HEADER_BLOCK_STARTING_SIZE},
        {&state->payload_hash, PAYLOAD_HASH_STARTING_SIZE},
        {&state->credential_scope, CREDENTIAL_SCOPE_STARTING_SIZE},
        {&state->access_credential_scope, ACCESS_CREDENTIAL_SCOPE_STARTING_SIZE},
        {&state->date, DATE_STARTING_SIZE},
        {&state->signature, SIGNATURE_STARTING_SIZE},
        {&state->string_to_sign_payload, STRING_TO_SIGN_PAYLOAD_STARTING_SIZE},
        {&state->scratch_buf, SCRATCH_BUF_STARTING_SIZE},
    };
    for (size_t i = 0; i < NVX_ARRAY_SIZE(buffers); ++i) {
        if (nvx_byte_buf_init(buffers[i].buffer, allocator, buffers[i].size)) {
            goto on_error;
        }
    }
    /* Decimal text of the validity, for example "3600". It is kept in the state because the query
       builder takes a cursor to it rather than a copy. */
    snprintf(state->expiration_array, sizeof(state->expiration_array), "%" PRIu64, config->expiration_in_seconds);
    return state;

on_error:
    nvx_signing_state_destroy(state);
    return NULL;
}

/* Accepts null and half-built states. It does not touch the signable, which belongs to the caller. */
void nvx_signing_state_destroy(struct nvx_signing_state_nvx *state) {
    if (state == NULL) {
        return;
    }
    /* The allocator pointer serves as the mark that the result was initialised; it is still null
       if set-up stopped earlier. */
    if (state->result.allocator != NULL) {
        nvx_signing_result_clean_up(&state->result);
    }
    nvx_credentials_provider_release(state->config.credentials_provider);
    nvx_credentials_release(state->config.credentials);
    nvx_byte_buf_clean_up(&state->config_string_buffer);
    struct nvx_byte_buf *buffers[] = {
        &state->canonical_request,
        &state->string_to_sign,
        &state->signed_headers,
        &state->canonical_header_block,
        &state->payload_hash,
        &state->credential_scope,
        &state->access_credential_scope,
        &state->date,
        &state->signature,
        &state->string_to_sign_payload,
        &state->scratch_buf,
    };
    /* Zeroed before being freed: the canonical request can contain the session token, and the
       scratch buffer has held pieces of the body. */
    for (size_t i = 0; i < NVX_ARRAY_SIZE(buffers); ++i) {
        nvx_byte_buf_clean_up_secure(buffers[i]);
    }
    nvx_mem_release(state->allocator, state);
}

/* ---- dates, payload hash, scope ---- */

static int s_append_sha256_hex(struct nvx_signing_state_nvx *state, struct nvx_byte_cursor input, struct nvx_byte_buf *out) {
    /* The raw digest stays in a 32-byte stack buffer and is appended to the output as 64 hex
       digits. Existing content of the output is kept, which lets callers build multi-line texts
       with it. */
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    if (nvx_sha256_compute(state->allocator, &input, &digest, 0)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
    return nvx_hex_encode_append_dynamic(&digest_cursor, out);
}

/* Formats the signing time once, as in 20150830T123600Z. The date header and the date parameter
   both use this buffer, so they cannot disagree. */
static int s_build_date(struct nvx_signing_state_nvx *state) {
    return nvx_date_time_to_utc_time_str(&state->config.date, NVX_DATE_FORMAT_ISO_8601_BASIC, &state->date);
}

/* Feeds the body through SHA-256 piece by piece, so memory use does not depend on its size. A body
   of 10000 bytes takes at least three reads, for example 4096, 4096 and 1808. The stream has to be
   seekable, because it is rewound before and after. */
static int s_hash_payload_stream(struct nvx_signing_state_nvx *state, struct nvx_input_stream *payload) {
    struct nvx_hash *hash = nvx_sha256_new(state->allocator);
    if (hash == NULL) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    /* Set before the first exit: the clean-up below wipes it on every path. */
    struct nvx_byte_buf *piece = &state->scratch_buf;
    /* The stream may have been read before; the hash must cover the body from its first byte. */
    if (nvx_input_stream_seek(payload, 0, NVX_SSB_BEGIN)) {
        goto done;
    }
    /* The scratch buffer starts at 256 bytes. Raising its capacity first gives the reads below a
       full piece to fill. */
    if (nvx_byte_buf_reserve(piece, PAYLOAD_HASH_PIECE_SIZE)) {
        goto done;
    }
    /* The end is detected from the stream's status and not from an empty read. A read that
       delivers nothing just leads to another round. */
    while (true) {
        struct nvx_stream_status status;
        if (nvx_input_stream_get_status(payload, &status)) {
            goto done;
        }
        if (!status.is_valid) {
            nvx_raise_error(NVX_ERROR_INVALID_STATE);
            goto done;
        }
        if (status.is_end_of_stream) {
            break;
        }
        /* Resetting the length reuses the whole capacity for the next read. Without it new bytes
           would land behind the old ones, and the old ones would be hashed again. */
        piece->len = 0;
        if (nvx_input_stream_read(payload, piece)) {
            goto done;
        }
        struct nvx_byte_cursor read = nvx_byte_cursor_from_buf(piece);
        if (nvx_hash_update(hash, &read)) {
            goto done;
        }
    }
    /* Puts the stream back at the start so that the body can still be sent after signing. */
    if (nvx_input_stream_seek(payload, 0, NVX_SSB_BEGIN)) {
        goto done;
    }
    uint8_t digest_storage[NVX_SHA256_LEN];
    struct nvx_byte_buf digest = nvx_byte_buf_from_empty_array(digest_storage, sizeof(digest_storage));
    if (nvx_hash_finalize(hash, &digest, 0)) {
        goto done;
    }
    struct nvx_byte_cursor digest_cursor = nvx_byte_cursor_from_buf(&digest);
    result = nvx_hex_encode_append_dynamic(&digest_cursor, &state->payload_hash);

done:
    /* Reached on success and failure alike, so no part of the body stays behind in the shared
       scratch buffer. */
    nvx_byte_buf_secure_zero(piece);
    nvx_hash_destroy(hash);
    return result;
}

/* Finds the payload line in a fixed order of precedence: the unsigned marker for the one special
   service with query signing, then a value from the configuration, then the hash of the body. The
   buffer can thus hold a literal marker instead of a hex digest. */
static int s_build_payload_hash(struct nvx_signing_state_nvx *state) {
    const struct nvx_signing_config_nvx *config = &state->config;
    if (config->signature_type == NVX_ST_HTTP_REQUEST_QUERY_PARAMS &&
        nvx_byte_cursor_eq(&config->service, &s_unsigned_payload_service)) {
        return nvx_byte_buf_append_dynamic(&state->payload_hash, &g_nvx_signed_body_value_unsigned_payload);
    }
    /* Taken over as it stands. The body stream is then not read at all, so the caller answers for
       the value matching what is sent. */
    if (config->signed_body_value.len > 0) {
        return nvx_byte_buf_append_dynamic(&state->payload_hash, &config->signed_body_value);
    }
    struct nvx_input_stream *payload = NULL;
    if (nvx_signable_get_payload_stream(state->signable, &payload)) {
        return NVX_OP_ERR;
    }
    /* No body stream: the ready-made constant replaces hashing zero bytes. */
    if (payload == NULL) {
        return nvx_byte_buf_append_dynamic(&state->payload_hash, &g_nvx_signed_body_value_empty_sha256);
    }
    return s_hash_payload_stream(state, payload);
}

/* Writes "date/region/service/nvx4_request", for example
   20150830/us-east-1/myservice/nvx4_request. For the asymmetric algorithm the same input gives
   20150830/myservice/nvx4_request. A second buffer gets the access key id, a slash and this scope. */
static int s_build_credential_scope(struct nvx_signing_state_nvx *state) {
    const struct nvx_signing_config_nvx *config = &state->config;
    /* The cast makes the lower bound a signed comparison. An enum may have an unsigned underlying
       type, in which case a negative value would never compare below zero. */
    if ((int)config->algorithm < NVX_SIGNING_ALGORITHM_V4 || config->algorithm > NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS) {
        return nvx_raise_error(NVX_AUTH_SIGNING_UNSUPPORTED_ALGORITHM);
    }
    struct nvx_byte_buf *scope = &state->credential_scope;
    if (nvx_date_time_to_utc_time_short_str(&config->date, NVX_DATE_FORMAT_ISO_8601_BASIC, scope) ||
        nvx_byte_buf_append_byte_dynamic(scope, '/')) {
        return NVX_OP_ERR;
    }
    /* An asymmetric signature can cover several regions. They travel in the region-set header or
       parameter, which is itself signed. */
    if (config->algorithm != NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC) {
        if (nvx_byte_buf_append_dynamic(scope, &config->region) || nvx_byte_buf_append_byte_dynamic(scope, '/')) {
            return NVX_OP_ERR;
        }
    }
    if (nvx_byte_buf_append_dynamic(scope, &config->service) || nvx_byte_buf_append_byte_dynamic(scope, '/') ||
        nvx_byte_buf_append_dynamic(scope, &s_scope_terminator)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor access_key_id = nvx_credentials_get_access_key_id(config->credentials);
    /* The cursor is taken after the last append to the scope, since an append that grows the
       buffer may move it. */
    struct nvx_byte_cursor scope_cursor = nvx_byte_cursor_from_buf(scope);
    if (nvx_byte_buf_append_dynamic(&state->access_credential_scope, &access_key_id) ||
        nvx_byte_buf_append_byte_dynamic(&state->access_credential_scope, '/') ||
        nvx_byte_buf_append_dynamic(&state->access_credential_scope, &scope_cursor)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* The header or parameter that carries the session token. */
static const struct nvx_string *s_session_token_name(const struct nvx_signing_config_nvx *config) {
    return config->algorithm == NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS ? g_nvx_signing_zibsession_token_name
                                                                    : g_nvx_signing_security_token_name;
}

/* With the omit flag the token is sent but not signed. */
static bool s_signs_session_token(const struct nvx_signing_config_nvx *config) {
    return (config->flags & NVX_SIGNING_FLAG_OMIT_SESSION_TOKEN) == 0;
}

/* ---- canonical headers ---- */

struct canonical_header {
    /* Both cursors are borrowed from the signable, from the constant names or from buffers of the
       state. That memory must stay in place until the header block is written. */
    struct nvx_byte_cursor name;
    struct nvx_byte_cursor value;
    /* Index at insertion, used to break ties: the sort need not be stable, and the values of a
       repeated header must be joined in their original order. */
    size_t position;
};

/* Used for trimming the ends and for collapsing inner runs. Line breaks count too, so a value
   folded over two lines becomes a single line. */
static bool s_is_header_whitespace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* Orders names by their lower-case bytes and returns -1, 0 or 1. If one name is the beginning of
   the other, the shorter comes first: "Date" sorts before "date-x". Zero means the same header,
   whatever the case. */
static int s_compare_lower(struct nvx_byte_cursor a, struct nvx_byte_cursor b) {
    const uint8_t *to_lower = nvx_lookup_table_to_lower_get();
    size_t common = a.len < b.len ? a.len : b.len;
    for (size_t i = 0; i < common; ++i) {
        uint8_t ca = to_lower[a.ptr[i]];
        uint8_t cb = to_lower[b.ptr[i]];
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
}

/* Returns 0 for no two distinct entries, because positions differ; the sorted order is therefore
   fully determined. */
static int s_canonical_header_comparator(const void *lhs, const void *rhs) {
    const struct canonical_header *a = lhs;
    const struct canonical_header *b = rhs;
    int result = s_compare_lower(a->name, b->name);
    if (result != 0) {
        return result;
    }
    return a->position < b->position ? -1 : (a->position > b->position ? 1 : 0);
}

static int s_add_header(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    /* The length before the push is the index the new entry will get, so positions run 0, 1, 2 in
       the order of insertion. */
    struct canonical_header header = {.name = name, .value = value, .position = nvx_array_list_length(headers)};
    return nvx_array_list_push_back(headers, &header);
}

/* Adds a header to the result; when signed, also to the collection. */
static int s_add_authorization_header(
    struct nvx_signing_state_nvx *state,
    struct nvx_array_list *headers,
    const struct nvx_string *name,
    struct nvx_byte_cursor value,
    bool signed_header) {
    /* The result receives the header in either case. That is how an unsigned session token still
       reaches the request while staying out of the canonical headers. */
    struct nvx_byte_cursor name_cursor = nvx_byte_cursor_from_string(name);
    if (nvx_signing_result_append_property_list(
            &state->result, g_nvx_http_headers_property_list_name, &name_cursor, &value)) {
        return NVX_OP_ERR;
    }
    return signed_header ? s_add_header(headers, name_cursor, value) : NVX_OP_SUCCESS;
}

/* Refuses requests that already carry a header signing is about to produce. It looks at the
   complete list before should_sign_header is consulted, so excluding such a header through the
   filter does not avoid the error. */
static int s_check_forbidden_headers(struct nvx_signing_state_nvx *state, const struct nvx_array_list *signable_headers) {
    struct nvx_byte_cursor zibsession_name = nvx_byte_cursor_from_string(g_nvx_signing_zibsession_token_name);
    size_t count = nvx_array_list_length(signable_headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_signable_property_list_pair *pair = NULL;
        nvx_array_list_get_at_ptr(signable_headers, (void **)&pair, i);
        if (nvx_signing_is_forbidden_header(pair->name)) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_SIGNING,
                "NVX authorization header \"" PRInSTR "\" found in request while signing",
                NVX_BYTE_CURSOR_PRI(pair->name));
            return nvx_raise_error(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER);
        }
        /* This token name is reserved just for the one algorithm that uses it; with the others the
           header is treated like any ordinary one. */
        if (state->config.algorithm == NVX_SIGNING_ALGORITHM_V4_ZIBEXPRESS &&
            nvx_byte_cursor_eq_ignore_case(&pair->name, &zibsession_name)) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_SIGNING,
                "NVX authorization header \"" PRInSTR "\" for ZibExpress found in request while signing",
                NVX_BYTE_CURSOR_PRI(pair->name));
            return nvx_raise_error(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER);
        }
    }
    return NVX_OP_SUCCESS;
}

/* Adds at most four headers: session token, date, region set and content hash. Their values point
   into the state, so the date and the payload hash must be built before this runs. */
static int s_add_signature_headers(struct nvx_signing_state_nvx *state, struct nvx_array_list *headers) {
    const struct nvx_signing_config_nvx *config = &state->config;
    /* Query signing carries its values as parameters instead. The one exception is the special
       service, which gets the content header with the unsigned marker. */
    if (config->signature_type == NVX_ST_HTTP_REQUEST_QUERY_PARAMS) {
        if (nvx_byte_cursor_eq(&config->service, &s_unsigned_payload_service)) {
            return s_add_authorization_header(
                state, headers, g_nvx_signing_content_header_name, g_nvx_signed_body_value_unsigned_payload, true);
        }
        return NVX_OP_SUCCESS;
    }
    if (config->signature_type != NVX_ST_HTTP_REQUEST_HEADERS) {
        return NVX_OP_SUCCESS;
    }
    struct nvx_byte_cursor session_token = nvx_credentials_get_session_token(config->credentials);
    if (session_token.len > 0) {
        if (s_add_authorization_header(
                state, headers, s_session_token_name(config), session_token, s_signs_session_token(config))) {
            return NVX_OP_ERR;
        }
    }
    if (s_add_authorization_header(
            state, headers, g_nvx_signing_date_name, nvx_byte_cursor_from_buf(&state->date), true)) {
        return NVX_OP_ERR;
    }
    /* The asymmetric scope has no region, so the region enters the signature through this header. */
    if (config->algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC &&
        s_add_authorization_header(state, headers, g_nvx_signing_region_set_name, config->region, true)) {
        return NVX_OP_ERR;
    }
    /* The header repeats the buffer that also ends the canonical request, so the two cannot
       differ. */
    if (config->signed_body_header == NVX_SBHT_X_NVZ_CONTENT_SHA256 &&
        s_add_authorization_header(
            state, headers, g_nvx_signing_content_header_name, nvx_byte_cursor_from_buf(&state->payload_hash), true)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Trimmed, with every inner run of white space written as one space. */
static int s_append_normalized_header_value(struct nvx_byte_buf *out, struct nvx_byte_cursor value) {
    /* For example, "  a \t b  " is written as "a b". An empty value or one made of white space
       appends nothing. */
    struct nvx_byte_cursor trimmed = nvx_byte_cursor_trim_pred(&value, s_is_header_whitespace);
    /* Remembers a run without writing it. The single space is written when the next visible byte
       arrives, so a run of any length yields one space. */
    bool in_space = false;
    for (size_t i = 0; i < trimmed.len; ++i) {
        uint8_t c = trimmed.ptr[i];
        if (s_is_header_whitespace(c)) {
            in_space = true;
            continue;
        }
        if (in_space) {
            if (nvx_byte_buf_append_byte_dynamic(out, ' ')) {
                return NVX_OP_ERR;
            }
            in_space = false;
        }
        if (nvx_byte_buf_append_byte_dynamic(out, c)) {
            return NVX_OP_ERR;
        }
    }
    return NVX_OP_SUCCESS;
}

/* Sorts the headers and writes two texts in one pass: the lines of the block and the list of
   names. From "X-B: 2", "a: 1" and "x-b: 3" come "a:1\nx-b:2,3\n" and "a;x-b". The list is sorted
   in place. */
static int s_write_canonical_headers(struct nvx_signing_state_nvx *state, struct nvx_array_list *headers) {
    nvx_array_list_sort(headers, s_canonical_header_comparator);

    size_t count = nvx_array_list_length(headers);
    /* Upper bound for the block: name, value and two bytes for the colon and the line feed.
       Normalising does not lengthen a value, and a repeated name needs just one comma, so the real
       size is never larger. */
    size_t room = 0;
    for (size_t i = 0; i < count; ++i) {
        struct canonical_header *header = NULL;
        nvx_array_list_get_at_ptr(headers, (void **)&header, i);
        if (nvx_add_size_checked(room, header->name.len, &room) ||
            nvx_add_size_checked(room, header->value.len, &room) || nvx_add_size_checked(room, 2, &room)) {
            return NVX_OP_ERR;
        }
    }
    struct nvx_byte_buf *block = &state->canonical_header_block;
    if (nvx_byte_buf_reserve_relative(block, room)) {
        return NVX_OP_ERR;
    }

    const uint8_t *to_lower = nvx_lookup_table_to_lower_get();
    struct canonical_header *previous = NULL;
    for (size_t i = 0; i < count; ++i) {
        struct canonical_header *header = NULL;
        nvx_array_list_get_at_ptr(headers, (void **)&header, i);
        /* Comparing with the direct predecessor is enough, because sorting has put equal names
           next to each other. */
        bool same_name = previous != NULL && s_compare_lower(previous->name, header->name) == 0;
        /* A repeated header adds its value to the open line, and its name appears once in the
           signed list. */
        if (same_name) {
            if (nvx_byte_buf_append_byte_dynamic(block, ',')) {
                return NVX_OP_ERR;
            }
        } else {
            /* Separators are written before a new name instead of after the old one. That keeps a
               trailing ";" out of the signed-header list. */
            if (previous != NULL) {
                if (nvx_byte_buf_append_byte_dynamic(block, '\n') ||
                    nvx_byte_buf_append_byte_dynamic(&state->signed_headers, ';')) {
                    return NVX_OP_ERR;
                }
            }
            for (size_t j = 0; j < header->name.len; ++j) {
                uint8_t lower = to_lower[header->name.ptr[j]];
                if (nvx_byte_buf_append_byte_dynamic(block, lower) ||
                    nvx_byte_buf_append_byte_dynamic(&state->signed_headers, lower)) {
                    return NVX_OP_ERR;
                }
            }
            if (nvx_byte_buf_append_byte_dynamic(block, ':')) {
                return NVX_OP_ERR;
            }
        }
        if (s_append_normalized_header_value(block, header->value)) {
            return NVX_OP_ERR;
        }
        previous = header;
    }
    /* Closes the last line. Without any headers both texts stay empty. */
    if (previous != NULL && nvx_byte_buf_append_byte_dynamic(block, '\n')) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Collects, checks and writes the canonical header lines and the signed-header list. */
static int s_build_canonical_headers(struct nvx_signing_state_nvx *state, bool add_signature_headers) {
    /* A null list counts as no headers. The refusal check covers the full list, then the filter
       and the skip table thin it out, then signing adds its own headers, and the rest is sorted
       and written. */
    struct nvx_array_list *signable_headers = NULL;
    if (nvx_signable_get_property_list(state->signable, g_nvx_http_headers_property_list_name, &signable_headers)) {
        return NVX_OP_ERR;
    }
    size_t signable_count = signable_headers ? nvx_array_list_length(signable_headers) : 0;
    if (signable_headers != NULL && s_check_forbidden_headers(state, signable_headers)) {
        return NVX_OP_ERR;
    }

    struct nvx_array_list headers;
    /* Starting capacity with room for the four headers that s_add_signature_headers may add. */
    if (nvx_array_list_init_dynamic(&headers, state->allocator, signable_count + 4, sizeof(struct canonical_header))) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    const struct nvx_signing_config_nvx *config = &state->config;
    for (size_t i = 0; i < signable_count; ++i) {
        struct nvx_signable_property_list_pair *pair = NULL;
        nvx_array_list_get_at_ptr(signable_headers, (void **)&pair, i);
        if (config->should_sign_header != NULL && !config->should_sign_header(&pair->name, config->should_sign_header_ud)) {
            continue;
        }
        /* The skip table applies even when the caller's filter has accepted the header. */
        if (nvx_signing_is_skipped_header(pair->name)) {
            continue;
        }
        if (s_add_header(&headers, pair->name, pair->value)) {
            goto done;
        }
    }
    /* Added after the loop, so the filter cannot remove them. Trailing headers pass false here,
       because they carry no signature headers of their own. */
    if (add_signature_headers && s_add_signature_headers(state, &headers)) {
        goto done;
    }
    result = s_write_canonical_headers(state, &headers);

done:
    nvx_array_list_clean_up(&headers);
    return result;
}

/* ---- canonical path ---- */

static int s_append_normalized_path(const struct nvx_byte_cursor *path, struct nvx_allocator *allocator, struct nvx_byte_buf *out) {
    /* Collects the segments to keep as cursors into the input, then joins them with slashes.
       "/a/./b/../c/" leaves a and c and gives "/a/c/"; "/a/.." and an empty path both give "/". */
    struct nvx_array_list segments;
    if (nvx_array_list_init_dynamic(&segments, allocator, 8, sizeof(struct nvx_byte_cursor))) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    struct nvx_byte_cursor segment = {0};
    while (nvx_byte_cursor_next_split(path, '/', &segment)) {
        /* Empty segments arise from the leading slash, a trailing slash and doubled slashes, so
           "/a//b" becomes "/a/b". */
        if (segment.len == 0 || (segment.len == 1 && segment.ptr[0] == '.')) {
            continue;
        }
        if (segment.len == 2 && segment.ptr[0] == '.' && segment.ptr[1] == '.') {
            /* A ".." with nothing left to remove is dropped, so "/../a" becomes "/a" and the path
               cannot climb above the root. */
            if (nvx_array_list_length(&segments) > 0) {
                nvx_array_list_pop_back(&segments);
            }
            continue;
        }
        if (nvx_array_list_push_back(&segments, &segment)) {
            goto done;
        }
    }
    /* Splitting loses the final slash, so it is noted separately from the last byte of the input. */
    bool trailing_slash = path->len > 0 && path->ptr[path->len - 1] == '/';
    if (nvx_byte_buf_append_byte_dynamic(out, '/')) {
        goto done;
    }
    size_t count = nvx_array_list_length(&segments);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_byte_cursor kept;
        nvx_array_list_get_at(&segments, &kept, i);
        if (nvx_byte_buf_append_dynamic(out, &kept)) {
            goto done;
        }
        /* A slash follows each segment but the last, and the last one only if the input ended in
           one. With no segments left the loop does not run, so the root is not written as "//". */
        if ((i + 1 < count || trailing_slash) && nvx_byte_buf_append_byte_dynamic(out, '/')) {
            goto done;
        }
    }
    result = NVX_OP_SUCCESS;

done:
    nvx_array_list_clean_up(&segments);
    return result;
}

/* Covers the four combinations of the two flags. Normalising comes before encoding, because the
   dot segments and slashes have to be recognised in the path as it was given. */
static int s_append_canonical_path(struct nvx_signing_state_nvx *state, const struct nvx_uri *uri) {
    const struct nvx_byte_cursor *path = nvx_uri_path(uri);
    bool normalize = (state->config.flags & NVX_SIGNING_FLAG_SHOULD_NORMALIZE_URI_PATH) != 0;
    bool double_encode = (state->config.flags & NVX_SIGNING_FLAG_USE_DOUBLE_URI_ENCODE) != 0;
    struct nvx_byte_buf *out = &state->canonical_request;
    if (!normalize) {
        return double_encode ? nvx_byte_buf_append_encoding_uri_path(out, path) : nvx_byte_buf_append_dynamic(out, path);
    }
    if (!double_encode) {
        return s_append_normalized_path(path, state->allocator, out);
    }
    struct nvx_byte_buf normalized;
    /* One byte more than the path is enough: the result is longest when a path without a leading
       slash gains one, as "a" becomes "/a". */
    if (nvx_byte_buf_init(&normalized, state->allocator, path->len + 1)) {
        return NVX_OP_ERR;
    }
    int result = s_append_normalized_path(path, state->allocator, &normalized);
    if (result == NVX_OP_SUCCESS) {
        struct nvx_byte_cursor normalized_cursor = nvx_byte_cursor_from_buf(&normalized);
        result = nvx_byte_buf_append_encoding_uri_path(out, &normalized_cursor);
    }
    nvx_byte_buf_clean_up(&normalized);
    return result;
}

/* ---- canonical query string ---- */

static int s_query_param_comparator(const void *lhs, const void *rhs) {
    /* Order by key, then by value, so "b=2", "a=2" and "a=1" end up as a=1, a=2, b=2. The caller
       sorts after encoding, so it is the encoded bytes that are compared. */
    const struct nvx_uri_param *a = lhs;
    const struct nvx_uri_param *b = rhs;
    int result = nvx_byte_cursor_compare_lexical(&a->key, &b->key);
    return result != 0 ? result : nvx_byte_cursor_compare_lexical(&a->value, &b->value);
}

/* Adds a parameter the signature depends on: the plain pair to the list, the encoded pair to the result. */
static int s_add_authorization_param(
    struct nvx_signing_state_nvx *state,
    struct nvx_array_list *params,
    const struct nvx_string *name,
    struct nvx_byte_cursor value,
    bool signed_param,
    struct nvx_byte_buf *encode_scratch) {
    /* Name and value are encoded one behind the other into the shared scratch buffer, and name_len
       marks the border between them. */
    struct nvx_byte_cursor name_cursor = nvx_byte_cursor_from_string(name);
    encode_scratch->len = 0;
    if (nvx_byte_buf_append_encoding_uri_param(encode_scratch, &name_cursor)) {
        return NVX_OP_ERR;
    }
    size_t name_len = encode_scratch->len;
    if (nvx_byte_buf_append_encoding_uri_param(encode_scratch, &value)) {
        return NVX_OP_ERR;
    }
    /* Both cursors are made after the second append, which may have moved the buffer while growing
       it. */
    struct nvx_byte_cursor encoded_name = nvx_byte_cursor_from_array(encode_scratch->buffer, name_len);
    struct nvx_byte_cursor encoded_value =
        nvx_byte_cursor_from_array(encode_scratch->buffer + name_len, encode_scratch->len - name_len);
    int result = nvx_signing_result_append_property_list(
        &state->result, g_nvx_http_query_params_property_list_name, &encoded_name, &encoded_value);
    /* The value may be a session token. The result holds strings of its own, so the scratch text
       can be wiped before the outcome is checked. */
    nvx_byte_buf_secure_zero(encode_scratch);
    if (result) {
        return NVX_OP_ERR;
    }
    /* An unsigned parameter is already in the result at this point; it just stays out of the list
       that becomes the canonical query. */
    if (!signed_param) {
        return NVX_OP_SUCCESS;
    }
    /* The plain text goes into the list because s_append_canonical_query encodes the whole list
       later. Putting the encoded form here would encode it twice. */
    struct nvx_uri_param param = {.key = name_cursor, .value = value};
    return nvx_array_list_push_back(params, &param);
}

/* Reads the access scope, the date and the signed-header list from the state, so all three must be
   complete. This is why the headers are built before the query. */
static int s_add_authorization_query_params(struct nvx_signing_state_nvx *state, struct nvx_array_list *params) {
    const struct nvx_signing_config_nvx *config = &state->config;
    struct nvx_byte_buf scratch;
    if (nvx_byte_buf_init(&scratch, state->allocator, 256)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    if (s_add_authorization_param(
            state, params, g_nvx_signing_algorithm_query_param_name,
            nvx_signing_request_algorithm_name(config->algorithm), true, &scratch) ||
        s_add_authorization_param(
            state, params, g_nvx_signing_credential_query_param_name,
            nvx_byte_cursor_from_buf(&state->access_credential_scope), true, &scratch) ||
        s_add_authorization_param(
            state, params, g_nvx_signing_date_name, nvx_byte_cursor_from_buf(&state->date), true, &scratch) ||
        s_add_authorization_param(
            state, params, g_nvx_signing_signed_headers_query_param_name,
            nvx_byte_cursor_from_buf(&state->signed_headers), true, &scratch)) {
        goto done;
    }
    /* Zero means that no expiration parameter is sent or signed. */
    if (config->expiration_in_seconds > 0 &&
        s_add_authorization_param(
            state, params, g_nvx_signing_expires_query_param_name,
            nvx_byte_cursor_from_c_str(state->expiration_array), true, &scratch)) {
        goto done;
    }
    struct nvx_byte_cursor session_token = nvx_credentials_get_session_token(config->credentials);
    if (session_token.len > 0) {
        if (s_add_authorization_param(
                state, params, s_session_token_name(config), session_token, s_signs_session_token(config), &scratch)) {
            goto done;
        }
    }
    if (config->algorithm == NVX_SIGNING_ALGORITHM_V4_ASYMMETRIC &&
        s_add_authorization_param(state, params, g_nvx_signing_region_set_name, config->region, true, &scratch)) {
        goto done;
    }
    result = NVX_OP_SUCCESS;

done:
    nvx_byte_buf_clean_up_secure(&scratch);
    return result;
}

/*
 * Rewrites every key and value through the transform into the buffer and points them at the result. The caller has
 * reserved room for all of it, so the buffer never moves under the cursors.
 */
static int s_rewrite_params(
    struct nvx_array_list *params,
    struct nvx_byte_buf *buffer,
    int (*transform)(struct nvx_byte_buf *buffer, const struct nvx_byte_cursor *cursor)) {
    /* Kept for the assertion below, which checks that the buffer has not moved. The memory the old
       cursors point to must stay alive during the call, since the transform reads from it. */
    const uint8_t *base = buffer->buffer;
    size_t count = nvx_array_list_length(params);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_uri_param *param = NULL;
        nvx_array_list_get_at_ptr(params, (void **)&param, i);
        struct nvx_byte_cursor *parts[] = {&param->key, &param->value};
        for (size_t j = 0; j < 2; ++j) {
            size_t before = buffer->len;
            if (transform(buffer, parts[j])) {
                return NVX_OP_ERR;
            }
            NVX_ASSERT(buffer->buffer == base);
            *parts[j] = nvx_byte_cursor_from_array(buffer->buffer + before, buffer->len - before);
        }
    }
    return NVX_OP_SUCCESS;
}

/* Parses, decodes, checks, completes, encodes, sorts and writes the parameters, in this order.
   Decoding first brings escaped and plain spellings to one form and avoids encoding an escape
   twice. "b=2&a&a=1" comes out as "a=&a=1&b=2". */
static int s_append_canonical_query(struct nvx_signing_state_nvx *state, const struct nvx_uri *uri) {
    struct nvx_allocator *allocator = state->allocator;
    struct nvx_array_list params;
    if (nvx_array_list_init_dynamic(&params, allocator, DEFAULT_QUERY_PARAM_COUNT, sizeof(struct nvx_uri_param))) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_buf decoded;
    struct nvx_byte_buf encoded;
    /* The clean-up at the end handles both buffers on every path, including exits before they are
       initialised, so they must start out zeroed. */
    NVX_ZERO_STRUCT(decoded);
    NVX_ZERO_STRUCT(encoded);
    int result = NVX_OP_ERR;

    if (nvx_uri_query_string_params(uri, &params)) {
        goto done;
    }
    /* Decoding never lengthens a text: with the query's length reserved, the cursors into the buffer stay valid. */
    const struct nvx_byte_cursor *query = nvx_uri_query_string(uri);
    if (nvx_byte_buf_init(&decoded, allocator, query->len + 1)) {
        goto done;
    }
    if (s_rewrite_params(&params, &decoded, nvx_byte_buf_append_decoding_uri)) {
        goto done;
    }
    size_t count = nvx_array_list_length(&params);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_uri_param *param = NULL;
        nvx_array_list_get_at_ptr(&params, (void **)&param, i);
        /* The test sees decoded keys, so a reserved name is recognised even if it was written with
           percent escapes. */
        if (nvx_signing_is_forbidden_param(param->key)) {
            NVX_LOGF_ERROR(
                NVX_LS_AUTH_SIGNING,
                "NVX authorization query param \"" PRInSTR "\" found in request while signing",
                NVX_BYTE_CURSOR_PRI(param->key));
            nvx_raise_error(NVX_AUTH_SIGNING_ILLEGAL_REQUEST_QUERY_PARAM);
            goto done;
        }
    }

    /* Has to follow the check above, which would otherwise refuse the very parameters added here,
       and precede the encoding, which must cover them. */
    if (state->config.signature_type == NVX_ST_HTTP_REQUEST_QUERY_PARAMS &&
        s_add_authorization_query_params(state, &params)) {
        goto done;
    }

    /* Encoding at most triples a text; with that room reserved, the encoded cursors stay valid too. */
    count = nvx_array_list_length(&params);
    /* Sums the plain lengths, now including the added parameters; the count was read again for
       that reason. */
    size_t room = 0;
    for (size_t i = 0; i < count; ++i) {
        struct nvx_uri_param *param = NULL;
        nvx_array_list_get_at_ptr(&params, (void **)&param, i);
        if (nvx_add_size_checked(room, param->key.len, &room) || nvx_add_size_checked(room, param->value.len, &room)) {
            goto done;
        }
    }
    /* Ten bytes of text reserve 31: three for each byte, as in "%2F", and one extra, which also
       keeps the capacity above zero for an empty query. */
    if (nvx_mul_size_checked(room, 3, &room) || nvx_byte_buf_init(&encoded, allocator, room + 1)) {
        goto done;
    }
    if (s_rewrite_params(&params, &encoded, nvx_byte_buf_append_encoding_uri_param)) {
        goto done;
    }

    /* Sorting comes last because encoding can change the order of two texts. */
    nvx_array_list_sort(&params, s_query_param_comparator);
    struct nvx_byte_buf *out = &state->canonical_request;
    for (size_t i = 0; i < count; ++i) {
        struct nvx_uri_param *param = NULL;
        nvx_array_list_get_at_ptr(&params, (void **)&param, i);
        /* The "=" is written even for a parameter without a value, so "a" is signed as "a=". */
        if ((i > 0 && nvx_byte_buf_append_byte_dynamic(out, '&')) || nvx_byte_buf_append_dynamic(out, &param->key) ||
            nvx_byte_buf_append_byte_dynamic(out, '=') || nvx_byte_buf_append_dynamic(out, &param->value)) {
            goto done;
        }
    }
    result = NVX_OP_SUCCESS;

done:
    nvx_array_list_clean_up(&params);
    /* Both buffers may contain the session token, either from the request's own query or from the
       added parameters. */
    nvx_byte_buf_clean_up_secure(&decoded);
    nvx_byte_buf_clean_up_secure(&encoded);
    return result;
}

/* ---- request kinds ---- */

static int s_append_canonical_request_hash(struct nvx_signing_state_nvx *state) {
    /* The later signing step works with this digest instead of the full text. It is appended, so a
       previous signature written before it is kept. */
    return s_append_sha256_hex(
        state, nvx_byte_cursor_from_buf(&state->canonical_request), &state->string_to_sign_payload);
}

static int s_build_http_canonical_request(struct nvx_signing_state_nvx *state) {
    /* Assembles method, path, query, header lines, an empty line, the signed-header list and the
       payload hash, separated by line feeds, and then hashes the whole. */
    struct nvx_byte_cursor uri_cursor = {0};
    struct nvx_byte_cursor method = {0};
    if (nvx_signable_get_property(state->signable, g_nvx_http_uri_property_name, &uri_cursor) ||
        nvx_signable_get_property(state->signable, g_nvx_http_method_property_name, &method)) {
        return NVX_OP_ERR;
    }
    struct nvx_uri uri;
    if (nvx_uri_init_parse(&uri, state->allocator, &uri_cursor)) {
        return NVX_OP_ERR;
    }
    int result = NVX_OP_ERR;
    /* Must run before the query is written, because with query signing the signed-header list
       becomes one of the parameters. */
    if (s_build_canonical_headers(state, true)) {
        goto done;
    }
    struct nvx_byte_buf *block = &state->canonical_header_block;
    struct nvx_byte_cursor signed_headers = nvx_byte_cursor_from_buf(&state->signed_headers);
    /* A non-empty block already ends in a line feed, so this one produces the empty line. A single
       host header turns "host:x\n" into "host:x\n\nhost\n". */
    if (nvx_byte_buf_append_byte_dynamic(block, '\n') || nvx_byte_buf_append_dynamic(block, &signed_headers) ||
        nvx_byte_buf_append_byte_dynamic(block, '\n')) {
        goto done;
    }
    struct nvx_byte_buf *out = &state->canonical_request;
    /* The operands write to the same buffer from left to right, so their order is the order of the
       lines. The first failure ends the chain. */
    if (nvx_byte_buf_append_dynamic(out, &method) || nvx_byte_buf_append_byte_dynamic(out, '\n') ||
        s_append_canonical_path(state, &uri) || nvx_byte_buf_append_byte_dynamic(out, '\n') ||
        s_append_canonical_query(state, &uri) || nvx_byte_buf_append_byte_dynamic(out, '\n')) {
        goto done;
    }
    struct nvx_byte_cursor block_cursor = nvx_byte_cursor_from_buf(block);
    struct nvx_byte_cursor payload_hash = nvx_byte_cursor_from_buf(&state->payload_hash);
    /* The payload hash is the last line and gets no line feed after it; one extra byte would
       change the digest. */
    if (nvx_byte_buf_append_dynamic(out, &block_cursor) || nvx_byte_buf_append_dynamic(out, &payload_hash)) {
        goto done;
    }
    result = s_append_canonical_request_hash(state);

done:
    /* The query may hold a session token. */
    nvx_uri_clean_up_secure(&uri);
    return result;
}

static bool s_is_star(uint8_t c) {
    return c == '*';
}

/* The previous signature, stripped of its "*" padding, and a line feed. */
static int s_append_previous_signature(struct nvx_signing_state_nvx *state, const char *kind) {
    /* Links a chunk, event or trailer to the signature before it. A failed lookup and a null
       pointer both end in the same missing-signature error; the kind is used for the log line
       alone. */
    struct nvx_byte_cursor previous = {0};
    if (nvx_signable_get_property(state->signable, g_nvx_previous_signature_property_name, &previous) ||
        previous.ptr == NULL) {
        NVX_LOGF_ERROR(
            NVX_LS_AUTH_SIGNING, "(id=%p) %s signable missing previous signature property", (void *)state->signable, kind);
        return nvx_raise_error(NVX_AUTH_SIGNING_MISSING_PREVIOUS_SIGNATURE);
    }
    /* Padded signatures have a fixed length, but the signed text uses the bare form: "3045**" goes
       in as "3045". */
    struct nvx_byte_cursor trimmed = nvx_byte_cursor_trim_pred(&previous, s_is_star);
    struct nvx_byte_buf *out = &state->string_to_sign_payload;
    if (nvx_byte_buf_append_dynamic(out, &trimmed) || nvx_byte_buf_append_byte_dynamic(out, '\n')) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Three lines: the previous signature, the constant hash of empty input and the hash of the chunk.
   There is no canonical request for a chunk, so that buffer stays empty. */
static int s_build_chunk_payload(struct nvx_signing_state_nvx *state) {
    struct nvx_byte_buf *out = &state->string_to_sign_payload;
    struct nvx_byte_cursor payload_hash = nvx_byte_cursor_from_buf(&state->payload_hash);
    if (s_append_previous_signature(state, "Chunk") ||
        nvx_byte_buf_append_dynamic(out, &g_nvx_signed_body_value_empty_sha256) ||
        nvx_byte_buf_append_byte_dynamic(out, '\n') || nvx_byte_buf_append_dynamic(out, &payload_hash)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

static int s_build_event_payload(struct nvx_signing_state_nvx *state) {
    /* The ":date" header of an event message: name length, name, timestamp type, big-endian milliseconds. */
    uint8_t date_header_storage[15];
    /* The storage is filled exactly: 1 byte for the name length, 5 for the name, 1 for the type
       and 8 for the time make 15. Changing the name or the type means changing this size as well. */
    struct nvx_byte_buf date_header = nvx_byte_buf_from_empty_array(date_header_storage, sizeof(date_header_storage));
    struct nvx_byte_cursor date_name = nvx_byte_cursor_from_c_str(":date");
    nvx_byte_buf_write_u8(&date_header, 5);
    nvx_byte_buf_write_from_whole_cursor(&date_header, date_name);
    nvx_byte_buf_write_u8(&date_header, 8);
    nvx_byte_buf_write_be64(&date_header, nvx_date_time_as_millis(&state->config.date));

    struct nvx_byte_buf *out = &state->string_to_sign_payload;
    struct nvx_byte_cursor payload_hash = nvx_byte_cursor_from_buf(&state->payload_hash);
    /* Three lines again, but the middle one is the hash of the encoded date header. This binds the
       event's time to its signature. */
    if (s_append_previous_signature(state, "Event") ||
        s_append_sha256_hex(state, nvx_byte_cursor_from_buf(&date_header), out) ||
        nvx_byte_buf_append_byte_dynamic(out, '\n') || nvx_byte_buf_append_dynamic(out, &payload_hash)) {
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* The signable supplies the finished text, which is copied and hashed without checks or changes.
   Header filtering, path flags and query handling have no effect here. */
static int s_use_existing_canonical_request(struct nvx_signing_state_nvx *state) {
    struct nvx_byte_cursor canonical_request = {0};
    if (nvx_signable_get_property(state->signable, g_nvx_canonical_request_property_name, &canonical_request) ||
        nvx_byte_buf_append_dynamic(&state->canonical_request, &canonical_request)) {
        return NVX_OP_ERR;
    }
    /* The signed-header list is the second-to-last line. */
    struct nvx_byte_cursor line = {0};
    /* Two variables trail behind the current line. For the lines a, b, c the loop ends with
       previous_line at c and second_to_last at b. */
    struct nvx_byte_cursor previous_line = {0};
    struct nvx_byte_cursor second_to_last = {0};
    size_t lines = 0;
    while (nvx_byte_cursor_next_split(&canonical_request, '\n', &line)) {
        second_to_last = previous_line;
        previous_line = line;
        ++lines;
    }
    /* A text of a single line has no second-to-last one; the signed-header list is then left empty
       and no error is raised. */
    if (lines >= 2 && nvx_byte_buf_append_dynamic(&state->signed_headers, &second_to_last)) {
        return NVX_OP_ERR;
    }
    return s_append_canonical_request_hash(state);
}

/* The header lines alone form the canonical request, without method, path, query or payload hash.
   The previous signature is written first, so the payload reads signature, line feed, digest.
   Refusal check and filter apply as they do for a full request. */
static int s_build_trailing_headers_payload(struct nvx_signing_state_nvx *state) {
    if (s_append_previous_signature(state, "trailing_headers") || s_build_canonical_headers(state, false)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor block = nvx_byte_cursor_from_buf(&state->canonical_header_block);
    if (nvx_byte_buf_append_dynamic(&state->canonical_request, &block)) {
        return NVX_OP_ERR;
    }
    return s_append_canonical_request_hash(state);
}

/* Runs once for a state: the builders append to their buffers and do not clear them, so a second
   run would add to the first text. Credentials must be set in the state's configuration by now. */
int nvx_signing_build_canonical_request(struct nvx_signing_state_nvx *state) {
    /* These three come first for every kind of signature, because the builders below read the
       date, the payload hash and the access scope from the state. */
    if (s_build_date(state) || s_build_payload_hash(state) || s_build_credential_scope(state)) {
        return NVX_OP_ERR;
    }
    switch (state->config.signature_type) {
        case NVX_ST_HTTP_REQUEST_HEADERS:
        case NVX_ST_HTTP_REQUEST_QUERY_PARAMS:
            return s_build_http_canonical_request(state);
        case NVX_ST_HTTP_REQUEST_CHUNK:
            return s_build_chunk_payload(state);
        case NVX_ST_HTTP_REQUEST_EVENT:
            return s_build_event_payload(state);
        case NVX_ST_CANONICAL_REQUEST_HEADERS:
        case NVX_ST_CANONICAL_REQUEST_QUERY_PARAMS:
            return s_use_existing_canonical_request(state);
        case NVX_ST_HTTP_REQUEST_TRAILING_HEADERS:
            return s_build_trailing_headers_payload(state);
        default:
            return nvx_raise_error(NVX_AUTH_SIGNING_UNSUPPORTED_SIGNATURE_TYPE);
    }
}
