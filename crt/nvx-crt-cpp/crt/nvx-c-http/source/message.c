/*
 * Implements a reference-counted HTTP message that is either a request or a response, and converts
 * HTTP/1.1 messages to HTTP/2. The protocol version chosen at creation decides where the
 * start-line data lives: HTTP/1.1 keeps method, path and status in the message's own fields, while
 * HTTP/2 stores them as pseudo-headers in the header list. Accessors switch on that version, so
 * callers use the same calls for both. Conversion reads through these accessors, builds a separate
 * header list and shares the body stream. The last functions are typed wrappers that let a future
 * carry a message.
 */
#include <nvx/http/request_response.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/string.h>
#include <nvx/common/uri.h>
#include <nvx/http/private/strutil.h>
#include <nvx/io/stream.h>

/* A message holds one reference to its headers and, when a body is set, one to its stream. Both
   are dropped when the message's own count reaches zero. */
struct nvx_http_message {
    struct nvx_allocator *allocator;
    struct nvx_http_headers *headers;
    struct nvx_input_stream *body_stream;
    uint64_t refcount; /* accessed atomically */
    enum nvx_http_version http_version;
    /* The two kinds share this storage, so only the member selected by the non-null pointer below
       may be read. */
    union {
        struct nvx_http_message_request_data {
            struct nvx_string *method;
            struct nvx_string *path;
        } request;
        struct nvx_http_message_response_data {
            int status;
        } response;
    } subclass_data;
    /* Exactly one of these two pointers is set by the constructors, and it points into the union
       above. It doubles as the kind tag, so the struct must not be copied by value: the copy would
       still point into the original. */
    struct nvx_http_message_request_data *request_data;
    struct nvx_http_message_response_data *response_data;
};

static struct nvx_http_message *s_message_new_common(
    struct nvx_allocator *allocator,
    struct nvx_http_headers *existing_headers) {
    /* Zeroed memory matters here: it leaves the body stream, both kind pointers and the request
       strings null, which the getters and the release code read as "not set". */
    struct nvx_http_message *message = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_http_message));
    if (!message) {
        return NULL;
    }
    message->allocator = allocator;
    /* Relaxed order is enough because no other thread can see the message yet. */
    __atomic_store_n(&message->refcount, 1, __ATOMIC_RELAXED);
    message->http_version = NVX_HTTP_VERSION_1_1;
    if (existing_headers) {
        /* The message takes its own reference and the caller keeps theirs. The list is shared, not
           cloned, so header changes made through either holder are visible to the other. */
        message->headers = existing_headers;
        nvx_http_headers_acquire(existing_headers);
    } else {
        message->headers = nvx_http_headers_new(allocator);
        if (!message->headers) {
            nvx_mem_release(allocator, message);
            return NULL;
        }
    }
    return message;
}

static struct nvx_http_message *s_request_new(struct nvx_allocator *allocator, struct nvx_http_headers *existing_headers) {
    struct nvx_http_message *message = s_message_new_common(allocator, existing_headers);
    if (message) {
        message->request_data = &message->subclass_data.request;
    }
    return message;
}

static struct nvx_http_message *s_response_new(struct nvx_allocator *allocator) {
    struct nvx_http_message *message = s_message_new_common(allocator, NULL);
    if (message) {
        message->response_data = &message->subclass_data.response;
        /* Zeroed memory would read as status 0, so the field gets the explicit marker that the
           status getter tests for. */
        message->response_data->status = NVX_HTTP_STATUS_CODE_UNKNOWN;
    }
    return message;
}

struct nvx_http_message *nvx_http_message_new_request(struct nvx_allocator *allocator) {
    NVX_PRECONDITION(allocator);
    return s_request_new(allocator, NULL);
}

/* Builds an HTTP/1.1 request around a header list the caller already has. Passing NULL for the
   headers gives a new list, just like the plain constructor. */
struct nvx_http_message *nvx_http_message_new_request_with_headers(
    struct nvx_allocator *allocator,
    struct nvx_http_headers *existing_headers) {
    NVX_PRECONDITION(allocator);
    return s_request_new(allocator, existing_headers);
}

struct nvx_http_message *nvx_http2_message_new_request(struct nvx_allocator *allocator) {
    NVX_PRECONDITION(allocator);
    struct nvx_http_message *message = s_request_new(allocator, NULL);
    if (message) {
        /* The version has to be set before any method or path is stored. A value saved under
           HTTP/1.1 goes into the string fields, which the HTTP/2 getters don't consult. */
        message->http_version = NVX_HTTP_VERSION_2;
    }
    return message;
}

struct nvx_http_message *nvx_http_message_new_response(struct nvx_allocator *allocator) {
    NVX_PRECONDITION(allocator);
    return s_response_new(allocator);
}

struct nvx_http_message *nvx_http2_message_new_response(struct nvx_allocator *allocator) {
    NVX_PRECONDITION(allocator);
    struct nvx_http_message *message = s_response_new(allocator);
    if (message) {
        message->http_version = NVX_HTTP_VERSION_2;
    }
    return message;
}

/* Accepts NULL and hands the same pointer back, so a caller can store the result directly. Relaxed
   order suffices since the caller must already hold a reference that keeps the message alive. */
struct nvx_http_message *nvx_http_message_acquire(struct nvx_http_message *message) {
    if (message) {
        __atomic_fetch_add(&message->refcount, 1, __ATOMIC_RELAXED);
    }
    return message;
}

/* Drops one reference and frees everything on the last one. It returns NULL in every case, so a
   caller can write msg = release(msg) and not keep a stale pointer. */
struct nvx_http_message *nvx_http_message_release(struct nvx_http_message *message) {
    if (!message) {
        return NULL;
    }
    /* Release order publishes this thread's writes to the message, and acquire order makes the
       thread that reaches zero see the writes of all earlier holders before it frees anything. */
    if (__atomic_sub_fetch(&message->refcount, 1, __ATOMIC_ACQ_REL) == 0) {
        /* In a response the union holds an int, so treating its storage as string pointers would
           free garbage. */
        if (message->request_data) {
            nvx_string_destroy(message->request_data->method);
            /* Paths can carry pre-signed credentials in their query. */
            nvx_string_destroy_secure(message->request_data->path);
        }
        nvx_http_headers_release(message->headers);
        nvx_input_stream_release(message->body_stream);
        /* The allocator is read from the message itself, so this must come last. */
        nvx_mem_release(message->allocator, message);
    }
    return NULL;
}

/* Drops a single reference like the release call does. Other holders keep the message alive. */
void nvx_http_message_destroy(struct nvx_http_message *message) {
    nvx_http_message_release(message);
}

bool nvx_http_message_is_request(const struct nvx_http_message *message) {
    return message->request_data != NULL;
}

bool nvx_http_message_is_response(const struct nvx_http_message *message) {
    return message->response_data != NULL;
}

enum nvx_http_version nvx_http_message_get_protocol_version(const struct nvx_http_message *message) {
    return message->http_version;
}

/* Replaces an HTTP/1.1 request field with a copy of the cursor; an empty cursor leaves it unset. */
static int s_set_string_from_cursor(struct nvx_string **dst, struct nvx_byte_cursor cursor, struct nvx_allocator *alloc) {
    /* The new string is built before the old one is destroyed. A failed allocation thus keeps the
       previous value, and the cursor may point into the old string, as it does when a getter's
       result is passed back to the setter. */
    struct nvx_string *new_str = NULL;
    if (cursor.len > 0) {
        new_str = nvx_string_new_from_cursor(alloc, &cursor);
        if (!new_str) {
            return NVX_OP_ERR;
        }
    }
    nvx_string_destroy_secure(*dst);
    *dst = new_str;
    return NVX_OP_SUCCESS;
}

/* Common path for the method and path setters. HTTP/1.1 uses is_path to pick the string field and
   ignores pseudo_header; HTTP/2 does the reverse and writes the header list. Calling it on a
   response raises an invalid-state error. */
static int s_set_request_field(
    struct nvx_http_message *message,
    const struct nvx_byte_cursor *pseudo_header,
    bool is_path,
    struct nvx_byte_cursor value) {
    if (!message->request_data) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    switch (message->http_version) {
        case NVX_HTTP_VERSION_1_1:
            return s_set_string_from_cursor(
                is_path ? &message->request_data->path : &message->request_data->method, value, message->allocator);
        case NVX_HTTP_VERSION_2:
            return nvx_http_headers_set(message->headers, *pseudo_header, value);
        default:
            return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    }
}

/* Mirror of the setter above. For HTTP/1.1 the result is a view of the message's own string, so it
   goes stale once that field is set again or the message is freed. */
static int s_get_request_field(
    const struct nvx_http_message *message,
    const struct nvx_byte_cursor *pseudo_header,
    bool is_path,
    struct nvx_byte_cursor *out_value) {
    /* Default error for both a response and an HTTP/1.1 field that was never set or was set to
       empty. */
    int error = NVX_ERROR_HTTP_DATA_NOT_AVAILABLE;
    if (message->request_data) {
        switch (message->http_version) {
            case NVX_HTTP_VERSION_1_1: {
                struct nvx_string *field = is_path ? message->request_data->path : message->request_data->method;
                if (field) {
                    *out_value = nvx_byte_cursor_from_string(field);
                    return NVX_OP_SUCCESS;
                }
                break;
            }
            case NVX_HTTP_VERSION_2:
                /* A failed lookup leaves the out value as it was. */
                return nvx_http_headers_get(message->headers, *pseudo_header, out_value);
            default:
                error = NVX_ERROR_UNIMPLEMENTED;
                break;
        }
    }
    NVX_ZERO_STRUCT(*out_value);
    return nvx_raise_error(error);
}

int nvx_http_message_set_request_method(struct nvx_http_message *request_message, struct nvx_byte_cursor method) {
    NVX_PRECONDITION(request_message);
    return s_set_request_field(request_message, &nvx_http_header_method, false, method);
}

int nvx_http_message_get_request_method(
    const struct nvx_http_message *request_message,
    struct nvx_byte_cursor *out_method) {
    NVX_PRECONDITION(request_message);
    NVX_PRECONDITION(out_method);
    return s_get_request_field(request_message, &nvx_http_header_method, false, out_method);
}

int nvx_http_message_set_request_path(struct nvx_http_message *request_message, struct nvx_byte_cursor path) {
    NVX_PRECONDITION(request_message);
    return s_set_request_field(request_message, &nvx_http_header_path, true, path);
}

int nvx_http_message_get_request_path(const struct nvx_http_message *request_message, struct nvx_byte_cursor *out_path) {
    NVX_PRECONDITION(request_message);
    NVX_PRECONDITION(out_path);
    return s_get_request_field(request_message, &nvx_http_header_path, true, out_path);
}

/* The output starts as the unknown marker, so a caller that ignores the error on a request or an
   unset HTTP/1.1 status still doesn't read an uninitialized value. */
int nvx_http_message_get_response_status(const struct nvx_http_message *response_message, int *out_status_code) {
    NVX_PRECONDITION(response_message);
    NVX_PRECONDITION(out_status_code);
    *out_status_code = NVX_HTTP_STATUS_CODE_UNKNOWN;
    if (!response_message->response_data) {
        return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
    }
    switch (response_message->http_version) {
        case NVX_HTTP_VERSION_1_1:
            if (response_message->response_data->status == NVX_HTTP_STATUS_CODE_UNKNOWN) {
                return nvx_raise_error(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE);
            }
            *out_status_code = response_message->response_data->status;
            return NVX_OP_SUCCESS;
        case NVX_HTTP_VERSION_2:
            return nvx_http2_headers_get_response_status(response_message->headers, out_status_code);
        default:
            return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    }
}

int nvx_http_message_set_response_status(struct nvx_http_message *response_message, int status_code) {
    NVX_PRECONDITION(response_message);
    if (!response_message->response_data) {
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* The unsigned cast folds both bounds into one test: 0 to 999 pass, 1000 fails, and -1 becomes
       a huge unsigned value and fails too. */
    if ((unsigned int)status_code >= 1000) {
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_STATUS_CODE);
    }
    switch (response_message->http_version) {
        case NVX_HTTP_VERSION_1_1:
            response_message->response_data->status = status_code;
            return NVX_OP_SUCCESS;
        case NVX_HTTP_VERSION_2:
            return nvx_http2_headers_set_response_status(response_message->headers, status_code);
        default:
            return nvx_raise_error(NVX_ERROR_UNIMPLEMENTED);
    }
}

void nvx_http_message_set_body_stream(struct nvx_http_message *message, struct nvx_input_stream *body_stream) {
    NVX_PRECONDITION(message);
    /* Acquire comes before release so that setting the stream the message already holds can't drop
       its last reference in between. A NULL stream clears the body. */
    nvx_input_stream_acquire(body_stream);
    nvx_input_stream_release(message->body_stream);
    message->body_stream = body_stream;
}

/* Returns a borrowed pointer with no added reference. A caller that needs the stream beyond the
   message's life, or past the next set call, must acquire its own. The header getters below work
   the same way. */
struct nvx_input_stream *nvx_http_message_get_body_stream(const struct nvx_http_message *message) {
    NVX_PRECONDITION(message);
    return message->body_stream;
}

struct nvx_http_headers *nvx_http_message_get_headers(const struct nvx_http_message *message) {
    NVX_PRECONDITION(message);
    return message->headers;
}

const struct nvx_http_headers *nvx_http_message_get_const_headers(const struct nvx_http_message *message) {
    NVX_PRECONDITION(message);
    return message->headers;
}

int nvx_http_message_add_header(struct nvx_http_message *message, struct nvx_http_header header) {
    NVX_PRECONDITION(message);
    return nvx_http_headers_add(message->headers, header.name, header.value);
}

int nvx_http_message_add_header_array(
    struct nvx_http_message *message,
    const struct nvx_http_header *headers,
    size_t num_headers) {
    NVX_PRECONDITION(message);
    return nvx_http_headers_add_array(message->headers, headers, num_headers);
}

/* For HTTP/2 the pseudo-headers sit in this same list, so an index can refer to the method, path
   or status entry and erasing it removes that value. */
int nvx_http_message_erase_header(struct nvx_http_message *message, size_t index) {
    NVX_PRECONDITION(message);
    return nvx_http_headers_erase_index(message->headers, index);
}

/* Counts HTTP/2 pseudo-headers as well. With only a method and path set, an HTTP/1.1 request has
   no headers to count, while an HTTP/2 request has two. */
size_t nvx_http_message_get_header_count(const struct nvx_http_message *message) {
    NVX_PRECONDITION(message);
    return nvx_http_headers_count(message->headers);
}

int nvx_http_message_get_header(const struct nvx_http_message *message, struct nvx_http_header *out_header, size_t index) {
    NVX_PRECONDITION(message);
    return nvx_http_headers_get_index(message->headers, index, out_header);
}

/* Adds a header to the converted message and traces it (masking credentials). */
static int s_add_converted_header(struct nvx_http_headers *headers, struct nvx_byte_cursor name, struct nvx_byte_cursor value) {
    if (nvx_http_headers_add(headers, name, value)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_cursor shown = nvx_http_header_value_for_log(name, value);
    NVX_LOGF_TRACE(
        NVX_LS_HTTP_GENERAL,
        "Added header to new HTTP/2 header - \"%.*s\": \"%.*s\" ",
        NVX_BYTE_CURSOR_PRI(name),
        NVX_BYTE_CURSOR_PRI(shown));
    return NVX_OP_SUCCESS;
}

/* An absolute-form target becomes its path and query; anything else is kept as it is. */
static int s_add_converted_path(
    struct nvx_allocator *alloc,
    struct nvx_http_headers *headers,
    struct nvx_byte_cursor path) {
    if (path.len > 0 && path.ptr[0] != '*' && path.ptr[0] != '/') {
        struct nvx_uri uri;
        if (nvx_uri_init_parse(&uri, alloc, &path) == NVX_OP_SUCCESS) {
            int result = NVX_OP_SUCCESS;
            if (nvx_uri_scheme(&uri)->len > 0) {
                struct nvx_byte_cursor path_and_query = *nvx_uri_path_and_query(&uri);
                if (path_and_query.len == 0) {
                    path_and_query = nvx_byte_cursor_from_c_str("/");
                }
                /* The cursor was obtained from the parsed uri, so the header is added before the
                   uri is cleaned up. */
                result = s_add_converted_header(headers, nvx_http_header_path, path_and_query);
                nvx_uri_clean_up(&uri);
                return result;
            }
            nvx_uri_clean_up(&uri);
        }
        /* Not being an absolute URI isn't a failure here, so a parse error is cleared and the
           target is passed on unchanged. */
        nvx_reset_error();
    }
    return s_add_converted_header(headers, nvx_http_header_path, path);
}

/* Names the headers the conversion leaves out. HTTP/2 forbids the hop-by-hop ones, and Host is
   dropped because its value has already been carried over as the authority pseudo-header. */
static bool s_is_connection_specific(enum nvx_http_header_name name) {
    switch (name) {
        case NVX_HTTP_HEADER_CONNECTION:
        case NVX_HTTP_HEADER_TRANSFER_ENCODING:
        case NVX_HTTP_HEADER_HOST:
        case NVX_HTTP_HEADER_UPGRADE:
        case NVX_HTTP_HEADER_KEEP_ALIVE:
        case NVX_HTTP_HEADER_PROXY_CONNECTION:
            return true;
        default:
            return false;
    }
}

/* Returns a new HTTP/2 message with one reference, or NULL with an error raised; the source isn't
   modified. Pseudo-headers are added before the regular ones because HTTP/2 requires that order. */
struct nvx_http_message *nvx_http2_message_new_from_http1(
    struct nvx_allocator *alloc,
    const struct nvx_http_message *http1_msg) {
    NVX_PRECONDITION(alloc);
    NVX_PRECONDITION(http1_msg);

    struct nvx_http_message *message =
        nvx_http_message_is_request(http1_msg) ? s_request_new(alloc, NULL) : s_response_new(alloc);
    if (!message) {
        return NULL;
    }
    message->http_version = NVX_HTTP_VERSION_2;
    struct nvx_byte_buf lower_name;
    nvx_byte_buf_init(&lower_name, alloc, 256);

    NVX_LOGF_TRACE(NVX_LS_HTTP_GENERAL, "Creating HTTP/2 message from HTTP/1 message id: %p", (void *)http1_msg);

    if (nvx_http_message_is_request(http1_msg)) {
        struct nvx_byte_cursor method;
        if (nvx_http_message_get_request_method(http1_msg, &method)) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_GENERAL,
                "Failed to create HTTP/2 message from HTTP/1 message, ip: %p, due to no method found.",
                (void *)http1_msg);
            /* Replaces the getter's general "not available" error with one that tells the caller
               which part was missing. The path and status branches do the same. */
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_METHOD);
            goto error;
        }
        if (s_add_converted_header(message->headers, nvx_http_header_method, method) ||
            s_add_converted_header(message->headers, nvx_http_header_scheme, nvx_http_scheme_https)) {
            goto error;
        }
        struct nvx_byte_cursor host;
        if (nvx_http_headers_get(http1_msg->headers, nvx_byte_cursor_from_c_str("host"), &host) == NVX_OP_SUCCESS) {
            if (s_add_converted_header(message->headers, nvx_http_header_authority, host)) {
                goto error;
            }
        } else {
            /* A missing Host header is allowed: the request simply gets no authority entry, and
               the lookup's error is cleared so it doesn't linger after a successful conversion. */
            nvx_reset_error();
        }
        struct nvx_byte_cursor path;
        if (nvx_http_message_get_request_path(http1_msg, &path)) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_GENERAL,
                "Failed to create HTTP/2 message from HTTP/1 message, ip: %p, due to no path found.",
                (void *)http1_msg);
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_PATH);
            goto error;
        }
        if (s_add_converted_path(alloc, message->headers, path)) {
            goto error;
        }
    } else {
        int status = 0;
        if (nvx_http_message_get_response_status(http1_msg, &status)) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_GENERAL,
                "Failed to create HTTP/2 response message from HTTP/1 response message, ip: %p, due to no status "
                "found.",
                (void *)http1_msg);
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_STATUS_CODE);
            goto error;
        }
        /* The status is an integer, so it goes through the status setter instead of the text
           helper, and is therefore traced separately below. */
        if (nvx_http2_headers_set_response_status(message->headers, status)) {
            goto error;
        }
        NVX_LOGF_TRACE(
            NVX_LS_HTTP_GENERAL,
            "Added header to new HTTP/2 header - \"%.*s\": \"%d\" ",
            NVX_BYTE_CURSOR_PRI(nvx_http_header_status),
            status);
    }

    size_t count = nvx_http_headers_count(http1_msg->headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_http_header header;
        nvx_http_headers_get_index(http1_msg->headers, i, &header);
        /* One buffer serves every name. It is emptied on each pass and grown by the reserve call
           when a name needs more room. */
        nvx_byte_buf_reset(&lower_name, false);
        if (nvx_byte_buf_reserve(&lower_name, header.name.len) ||
            nvx_byte_buf_append_with_lookup(&lower_name, &header.name, nvx_lookup_table_to_lower_get())) {
            goto error;
        }
        /* HTTP/2 requires lowercase names, and the lookup below also expects them: "Content-Type"
           is added as "content-type", while "Connection" is recognized and skipped. This view is
           valid only until the next pass reuses the buffer. */
        struct nvx_byte_cursor name = nvx_byte_cursor_from_buf(&lower_name);
        if (s_is_connection_specific(nvx_http_lowercase_str_to_header_name(name))) {
            NVX_LOGF_TRACE(NVX_LS_HTTP_GENERAL, "Skip connection-specific headers - \"%.*s\" ", NVX_BYTE_CURSOR_PRI(name));
            continue;
        }
        if (s_add_converted_header(message->headers, name, header.value)) {
            goto error;
        }
    }

    /* Both messages now hold a reference to the same stream, so reading the body through one moves
       the position seen by the other. */
    nvx_http_message_set_body_stream(message, http1_msg->body_stream);
    nvx_byte_buf_clean_up(&lower_name);
    return message;

error:
    nvx_byte_buf_clean_up(&lower_name);
    /* Drops the only reference, which frees the partly filled header list along with the message. */
    nvx_http_message_release(message);
    return NULL;
}

/* Adapts the typed release function to the untyped callback signature the future expects, avoiding
   a call through a mismatched function pointer type. */
static void *s_release_message_result(void *result) {
    return nvx_http_message_release(result);
}

struct nvx_future_http_message *nvx_future_http_message_new(struct nvx_allocator *alloc) {
    return (struct nvx_future_http_message *)nvx_future_impl_new_pointer_with_release(alloc, s_release_message_result);
}

/* Takes the address of the caller's pointer because the message reference moves into the future;
   no extra reference is added here. */
void nvx_future_http_message_set_result_by_move(struct nvx_future_http_message *future, struct nvx_http_message **message) {
    nvx_future_impl_set_result_by_move((struct nvx_future_impl *)future, message);
}

/* Reads the pointer stored in the future without acquiring it, so the caller must not release it
   and needs its own reference to keep the message longer than the future does. */
struct nvx_http_message *nvx_future_http_message_peek_result(const struct nvx_future_http_message *future) {
    return *(struct nvx_http_message **)nvx_future_impl_get_result_address((const struct nvx_future_impl *)future);
}

/* The reference moves to the caller, who must release it. */
struct nvx_http_message *nvx_future_http_message_get_result_by_move(struct nvx_future_http_message *future) {
    struct nvx_http_message *message = NULL;
    nvx_future_impl_get_result_by_move((struct nvx_future_impl *)future, &message);
    return message;
}

NVX_FUTURE_T_COMMON_IMPLEMENTATION(nvx_future_http_message)
