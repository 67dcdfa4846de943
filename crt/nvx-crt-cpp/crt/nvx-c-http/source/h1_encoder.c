/*
 * Turns HTTP/1.1 requests and responses into bytes through a resumable state machine that fills
 * whatever output buffer it is handed. A message is first validated and its head rendered into one
 * buffer; it is then attached to the encoder and pushed out by repeated process calls. After the
 * head, the path splits by framing: a body stream of known length, a body stream cut into chunks,
 * queued chunks, or queued data writes. The encoder borrows the message and its lists, and
 * progress_bytes remembers how far the current piece has got between calls. Chunks and data writes
 * are freed here as they finish, and their callbacks then run.
 */
#include <nvx/http/private/h1_encoder.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/math.h>
#include <nvx/http/private/strutil.h>
#include <nvx/io/stream.h>

#include <inttypes.h>
#include <stdio.h>

/* The level is pasted into the macro name, so it has to be a bare word such as ERROR or TRACE. At
   least one argument must follow the text, since with none the expansion would end in a stray
   comma; ENCODER_LOG serves messages without arguments. */
#define ENCODER_LOGF(level, encoder, text, ...)                                                                        \
    NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: " text, (void *)(encoder)->current_stream, __VA_ARGS__)
#define ENCODER_LOG(level, encoder, text) NVX_LOGF_##level(NVX_LS_HTTP_STREAM, "id=%p: %s", (void *)(encoder)->current_stream, text)

static const struct nvx_byte_cursor s_crlf = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("\r\n");

/* ---- message preparation ---- */

/* Checks every outgoing header and works out the body's framing; returns the byte count of the header lines. */
static int s_scan_outgoing_headers(
    struct nvx_h1_encoder_message *encoder_message,
    const struct nvx_http_message *message,
    size_t *out_header_lines_len,
    bool body_headers_ignored,
    bool body_headers_forbidden) {
    /* The flags and content_length are written straight into encoder_message, which must come in
       zeroed: a chunked flag left over from earlier would make the first Transfer-Encoding value
       fail. */
    size_t total = 0;
    bool has_body_stream = nvx_http_message_get_body_stream(message) != NULL;
    bool has_content_length_header = false;
    bool has_transfer_encoding_header = false;

    size_t num_headers = nvx_http_message_get_header_count(message);
    for (size_t i = 0; i < num_headers; ++i) {
        struct nvx_http_header header;
        nvx_http_message_get_header(message, &header, i);

        if (!nvx_strutil_is_http_token(header.name)) {
            NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Header name is invalid");
            return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_NAME);
        }
        /* The trimmed copy is used for checking and parsing. The length sum below takes the
           untrimmed header.value, because that is what gets written out. */
        struct nvx_byte_cursor value = nvx_strutil_trim_http_whitespace(header.value);
        if (!nvx_strutil_is_http_field_value(value)) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM, "id=static: Header '%.*s' has invalid value", NVX_BYTE_CURSOR_PRI(header.name));
            return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
        }

        switch (nvx_http_str_to_header_name(header.name)) {
            case NVX_HTTP_HEADER_TRANSFER_ENCODING: {
                has_transfer_encoding_header = true;
                if (value.len == 0) {
                    NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Transfer-Encoding must include a valid value");
                    return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
                }
                struct nvx_byte_cursor split = {0};
                /* "gzip, chunked" is walked as "gzip" and then "chunked", with the blank trimmed
                   off. An empty element, as in "gzip,,chunked", is refused. */
                while (nvx_byte_cursor_next_split(&value, ',', &split)) {
                    struct nvx_byte_cursor coding = nvx_strutil_trim_http_whitespace(split);
                    if (coding.len == 0) {
                        NVX_LOGF_ERROR(
                            NVX_LS_HTTP_STREAM,
                            "id=static: Transfer-Encoding header whitespace only comma delimited header value");
                        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
                    }
                    /* Tested before the current coding is looked at, so anything that follows
                       "chunked" fails, a second "chunked" included. The flag lives in the message,
                       so the rule also spans several Transfer-Encoding headers: "gzip" and then
                       "chunked" passes, the reverse order does not. */
                    if (encoder_message->has_chunked_encoding_header) {
                        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Transfer-Encoding header must end with \"chunked\"");
                        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
                    }
                    if (nvx_byte_cursor_eq_c_str(&coding, "chunked")) {
                        encoder_message->has_chunked_encoding_header = true;
                    }
                }
                break;
            }
            case NVX_HTTP_HEADER_CONTENT_LENGTH:
                /* Even a repeat with the same number is refused. */
                if (has_content_length_header) {
                    NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Duplicate Content-Length header");
                    return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
                }
                has_content_length_header = true;
                if (nvx_byte_cursor_utf8_parse_u64(value, &encoder_message->content_length)) {
                    NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Invalid Content-Length");
                    return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
                }
                break;
            case NVX_HTTP_HEADER_CONNECTION:
                if (nvx_byte_cursor_eq_c_str(&value, "close")) {
                    encoder_message->has_connection_close_header = true;
                }
                break;
            default:
                break;
        }

        size_t line_len = 0;
        if (nvx_add_size_checked(header.name.len, header.value.len, &line_len) ||
            nvx_add_size_checked(line_len, 4, &line_len) || nvx_add_size_checked(total, line_len, &total)) {
            return NVX_OP_ERR;
        }
    }

    /* These checks have to wait until the loop is over, because the headers may come in any order. */
    if (encoder_message->has_chunked_encoding_header && has_content_length_header) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM, "id=static: Both Content-Length and Transfer-Encoding are set. Only one may be used");
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
    }
    if (has_transfer_encoding_header && !encoder_message->has_chunked_encoding_header) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Transfer-Encoding header must include \"chunked\"");
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
    }
    /* A Content-Length of 0 passes here, because the test looks at the parsed value and not at the
       presence of the header. */
    if (body_headers_forbidden && (encoder_message->content_length > 0 || has_transfer_encoding_header)) {
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM,
            "id=static: Transfer-Encoding or Content-Length headers may not be present in such a message");
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
    }
    /* Runs after the conflict checks, so contradictory headers are refused even when no body will
       be sent. Clearing both fields is what later takes s_state_fn_head straight to the DONE
       state. */
    if (body_headers_ignored) {
        /* The headers still go out; the body does not. */
        encoder_message->content_length = 0;
        encoder_message->has_chunked_encoding_header = false;
    }
    if (encoder_message->use_manual_data_writes && has_body_stream) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Body stream must not be set when manual data writes are enabled");
        return nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
    }
    /* A positive length needs something to supply the bytes. Chunked encoding has no such check,
       because its chunks can arrive later through the pending list. */
    if (encoder_message->content_length > 0 && !has_body_stream && !encoder_message->use_manual_data_writes) {
        return nvx_raise_error(NVX_ERROR_HTTP_MISSING_BODY_STREAM);
    }

    *out_header_lines_len = total;
    return NVX_OP_SUCCESS;
}

/* Writes each header as name, ":", space, value, CRLF. */
static void s_write_header_lines(struct nvx_byte_buf *dst, const struct nvx_http_headers *headers) {
    /* The destination must already have room for every line; callers size it from the same headers
       beforehand. */
    size_t num_headers = nvx_http_headers_count(headers);
    for (size_t i = 0; i < num_headers; ++i) {
        struct nvx_http_header header;
        nvx_http_headers_get_index(headers, i, &header);
        /* The writes are done outside the assertion, so they still happen in a build where
           assertions expand to nothing. */
        bool wrote = nvx_byte_buf_write_from_whole_cursor(dst, header.name) && nvx_byte_buf_write_u8(dst, ':') &&
                     nvx_byte_buf_write_u8(dst, ' ') && nvx_byte_buf_write_from_whole_cursor(dst, header.value) &&
                     nvx_byte_buf_write_from_whole_cursor(dst, s_crlf);
        NVX_ASSERT(wrote);
    }
}

/* Adds the byte counts, failing on overflow. */
static int s_add_sizes(size_t *total, const size_t *parts, size_t count) {
    /* Summing into a local leaves *total untouched when an addition overflows. */
    size_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        if (nvx_add_size_checked(sum, parts[i], &sum)) {
            return NVX_OP_ERR;
        }
    }
    *total = sum;
    return NVX_OP_SUCCESS;
}

/* The head in one buffer of exactly its size: "first second third" CRLF, the header lines, CRLF. */
static int s_build_head(
    struct nvx_h1_encoder_message *message,
    struct nvx_allocator *allocator,
    const struct nvx_http_message *source,
    struct nvx_byte_cursor first,
    struct nvx_byte_cursor second,
    struct nvx_byte_cursor third,
    size_t header_lines_len) {
    size_t parts[] = {first.len, second.len, third.len, 4, header_lines_len, 2};
    size_t head_len = 0;
    if (s_add_sizes(&head_len, parts, NVX_ARRAY_SIZE(parts))) {
        return NVX_OP_ERR;
    }
    if (nvx_byte_buf_init(&message->outgoing_head_buf, allocator, head_len)) {
        return NVX_OP_ERR;
    }
    struct nvx_byte_buf *head = &message->outgoing_head_buf;
    bool wrote = nvx_byte_buf_write_from_whole_cursor(head, first) && nvx_byte_buf_write_u8(head, ' ') &&
                 nvx_byte_buf_write_from_whole_cursor(head, second) && nvx_byte_buf_write_u8(head, ' ') &&
                 nvx_byte_buf_write_from_whole_cursor(head, third) && nvx_byte_buf_write_from_whole_cursor(head, s_crlf);
    NVX_ASSERT(wrote);
    s_write_header_lines(head, nvx_http_message_get_const_headers(source));
    wrote = nvx_byte_buf_write_from_whole_cursor(head, s_crlf);
    NVX_ASSERT(wrote);
    /* Catches any drift between the pass that counts and the pass that writes: a head that is too
       short would leave unused space here. */
    NVX_ASSERT(head->len == head->capacity);
    return NVX_OP_SUCCESS;
}

/* Common first step of both init functions. Zeroing comes first so that their error path can run
   the clean-up on a half-built message. */
static void s_message_start(
    struct nvx_h1_encoder_message *message,
    const struct nvx_http_message *source,
    struct nvx_linked_list *pending_chunk_list) {
    memset(message, 0, sizeof(*message));
    /* Takes a reference of its own on the body stream, given back in
       nvx_h1_encoder_message_clean_up. The chunk list is just borrowed and has to outlive the
       sending of the message. */
    message->body = nvx_input_stream_acquire(nvx_http_message_get_body_stream(source));
    message->pending_chunk_list = pending_chunk_list;
}

/* Validates the method and the path, settles the framing, then renders the head. On failure the
   message is cleaned up and zeroed, so the caller gets back nothing that it has to release. The
   method and path are checked before they are copied because a stray space or line break in them
   would change the meaning of the first line. */
int nvx_h1_encoder_message_init_from_request(
    struct nvx_h1_encoder_message *message,
    struct nvx_allocator *allocator,
    const struct nvx_http_message *request,
    struct nvx_linked_list *pending_chunk_list,
    struct nvx_linked_list *pending_data_write_list,
    bool use_manual_data_writes) {
    NVX_PRECONDITION(message);
    NVX_PRECONDITION(request);
    s_message_start(message, request, pending_chunk_list);
    message->pending_data_write_list = pending_data_write_list;
    message->use_manual_data_writes = use_manual_data_writes;

    struct nvx_byte_cursor method;
    if (nvx_http_message_get_request_method(request, &method)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Request method not set");
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_METHOD);
        goto error;
    }
    if (!nvx_strutil_is_http_token(method)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Request method is invalid");
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_METHOD);
        goto error;
    }
    struct nvx_byte_cursor path;
    if (nvx_http_message_get_request_path(request, &path)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Request path not set");
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_PATH);
        goto error;
    }
    if (!nvx_strutil_is_http_request_target(path)) {
        NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Request path is invalid");
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_PATH);
        goto error;
    }

    struct nvx_http_headers *headers = nvx_http_message_get_headers(request);
    /* This has to come before the scan, so that the added header is counted in the length and sets
       the chunked flag. The header goes into the request's own header collection, so the caller's
       message carries it from then on. */
    if (use_manual_data_writes && !nvx_http_headers_has(headers, nvx_byte_cursor_from_c_str("Content-Length")) &&
        !nvx_http_headers_has(headers, nvx_byte_cursor_from_c_str("Transfer-Encoding"))) {
        /* Without a length, manual writes go out as chunks. */
        if (nvx_http_headers_add(
                headers, nvx_byte_cursor_from_c_str("Transfer-Encoding"), nvx_byte_cursor_from_c_str("chunked"))) {
            goto error;
        }
    }

    size_t header_lines_len = 0;
    if (s_scan_outgoing_headers(message, request, &header_lines_len, false, false)) {
        goto error;
    }

    if (s_build_head(message, allocator, request, method, path, nvx_http_version_to_str(NVX_HTTP_VERSION_1_1), header_lines_len)) {
        goto error;
    }
    return NVX_OP_SUCCESS;

error:
    nvx_h1_encoder_message_clean_up(message);
    return NVX_OP_ERR;
}

/* Works like the request variant, with the status code and reason text in the first line. It sets
   neither the data write list nor the manual flag, so a response body comes from its stream or
   from pending chunks. */
int nvx_h1_encoder_message_init_from_response(
    struct nvx_h1_encoder_message *message,
    struct nvx_allocator *allocator,
    const struct nvx_http_message *response,
    bool body_headers_ignored,
    struct nvx_linked_list *pending_chunk_list) {
    NVX_PRECONDITION(message);
    NVX_PRECONDITION(response);
    s_message_start(message, response, pending_chunk_list);

    int status = 0;
    if (nvx_http_message_get_response_status(response, &status)) {
        nvx_raise_error(NVX_ERROR_HTTP_INVALID_STATUS_CODE);
        goto error;
    }
    /* Three digits and the terminator. The cursor made from it points into this array, which is
       fine because s_build_head copies the bytes before the function returns. */
    char status_text[4];
    snprintf(status_text, sizeof(status_text), "%03d", status);
    struct nvx_byte_cursor code = nvx_byte_cursor_from_c_str(status_text);
    struct nvx_byte_cursor reason = nvx_byte_cursor_from_c_str(nvx_http_status_text(status));

    /* A 304 may describe a body that it does not carry, so its framing headers are kept and the
       body is dropped. A 204 or a 1xx may not announce a body at all, so there a positive
       Content-Length or any Transfer-Encoding is an error. */
    bool ignored = body_headers_ignored || status == 304;
    bool forbidden = status == 204 || (status >= 100 && status <= 199);
    size_t header_lines_len = 0;
    if (s_scan_outgoing_headers(message, response, &header_lines_len, ignored, forbidden)) {
        goto error;
    }

    if (s_build_head(message, allocator, response, nvx_http_version_to_str(NVX_HTTP_VERSION_1_1), code, reason, header_lines_len)) {
        goto error;
    }
    return NVX_OP_SUCCESS;

error:
    nvx_h1_encoder_message_clean_up(message);
    return NVX_OP_ERR;
}

/* Releases what the message owns: its stream reference, the head buffer if it is still held, and
   the trailer. Chunks and data writes still in the lists are left alone, as the lists belong to
   someone else. */
void nvx_h1_encoder_message_clean_up(struct nvx_h1_encoder_message *message) {
    nvx_input_stream_release(message->body);
    nvx_byte_buf_clean_up_secure(&message->outgoing_head_buf);
    nvx_h1_trailer_destroy(message->trailer);
    memset(message, 0, sizeof(*message));
}

/* ---- chunks, trailers, data writes ---- */

struct nvx_h1_chunk *nvx_h1_chunk_new(struct nvx_allocator *allocator, const struct nvx_http1_chunk_options *options) {
    /* Renders the chunk's size line up front, so that sending it later is a plain resumable copy.
       Fails with NULL if the sizes overflow or memory runs out, and in both cases before a stream
       reference has been taken. */
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(options);
    size_t line_capacity = 19; /* up to 16 hex digits, CRLF, and room for the terminator of snprintf */
    for (size_t i = 0; i < options->num_extensions; ++i) {
        const struct nvx_http1_chunk_extension *extension = &options->extensions[i];
        /* The 2 is the ";" before the key and the "=" after it. A chunk of 255 bytes with the
           extension a=b gives "FF;a=b" and CRLF, 8 bytes in a line buffer of 19 + 1 + 1 + 2 = 23. */
        size_t parts[] = {line_capacity, extension->key.len, extension->value.len, 2};
        if (s_add_sizes(&line_capacity, parts, NVX_ARRAY_SIZE(parts))) {
            return NULL;
        }
    }

    struct nvx_h1_chunk *chunk = NULL;
    uint8_t *line_storage = NULL;
    /* The chunk and its line text share one allocation, which is why nvx_h1_chunk_destroy releases
       just the chunk pointer and never cleans up chunk_line. */
    if (!nvx_mem_acquire_many(allocator, 2, &chunk, sizeof(struct nvx_h1_chunk), &line_storage, line_capacity)) {
        return NULL;
    }
    memset(chunk, 0, sizeof(*chunk));
    chunk->allocator = allocator;
    chunk->data = nvx_input_stream_acquire(options->chunk_data);
    chunk->data_size = options->chunk_data_size;
    chunk->on_complete = options->on_complete;
    chunk->user_data = options->user_data;
    chunk->chunk_line = nvx_byte_buf_from_empty_array(line_storage, line_capacity);

    /* Sixteen hex digits hold the largest 64-bit size, and the last place is for the terminator. */
    char size_text[17];
    snprintf(size_text, sizeof(size_text), "%" PRIX64, options->chunk_data_size);
    struct nvx_byte_buf *line = &chunk->chunk_line;
    bool wrote = nvx_byte_buf_write_from_whole_cursor(line, nvx_byte_cursor_from_c_str(size_text));
    for (size_t i = 0; i < options->num_extensions; ++i) {
        wrote = wrote && nvx_byte_buf_write_u8(line, ';') &&
                nvx_byte_buf_write_from_whole_cursor(line, options->extensions[i].key) &&
                nvx_byte_buf_write_u8(line, '=') &&
                nvx_byte_buf_write_from_whole_cursor(line, options->extensions[i].value);
    }
    wrote = wrote && nvx_byte_buf_write_from_whole_cursor(line, s_crlf);
    NVX_ASSERT(wrote);
    return chunk;
}

/* Neither unlinks the chunk nor calls its callback. A chunk that sits in a list must be taken out
   first, because the list node is part of the memory freed here. */
void nvx_h1_chunk_destroy(struct nvx_h1_chunk *chunk) {
    if (!chunk) {
        return;
    }
    nvx_input_stream_release(chunk->data);
    nvx_mem_release(chunk->allocator, chunk);
}

void nvx_h1_chunk_complete_and_destroy(struct nvx_h1_chunk *chunk, struct nvx_http_stream *http_stream, int error_code) {
    /* The callback and its argument are copied out because the chunk is freed before the call. By
       the time the callback runs the chunk no longer exists, so it can rely on user_data and the
       error code alone. */
    nvx_http1_stream_write_chunk_complete_fn *on_complete = chunk->on_complete;
    void *user_data = chunk->user_data;
    nvx_h1_chunk_destroy(chunk);
    if (on_complete) {
        on_complete(http_stream, error_code, user_data);
    }
}

/* Same order as for chunks: copy the callback, drop the stream, free the memory, then call. The
   node must be out of its list before this is called. */
void nvx_h1_data_write_complete_and_destroy(
    struct nvx_h1_data_write *data_write,
    struct nvx_http_stream *http_stream,
    int error_code) {
    nvx_http1_stream_write_chunk_complete_fn *on_complete = data_write->on_complete;
    void *user_data = data_write->user_data;
    nvx_input_stream_release(data_write->data);
    nvx_mem_release(data_write->allocator, data_write);
    if (on_complete) {
        on_complete(http_stream, error_code, user_data);
    }
}

/* Headers a trailer may not carry: framing, routing, authentication, caching and the like. */
static bool s_is_forbidden_trailer(enum nvx_http_header_name name) {
    /* Matches on the recognised header name. Anything that falls to the default, such as an
       application's own header, is allowed. */
    switch (name) {
        case NVX_HTTP_HEADER_CONTENT_LENGTH:
        case NVX_HTTP_HEADER_EXPECT:
        case NVX_HTTP_HEADER_TRANSFER_ENCODING:
        case NVX_HTTP_HEADER_COOKIE:
        case NVX_HTTP_HEADER_SET_COOKIE:
        case NVX_HTTP_HEADER_HOST:
        case NVX_HTTP_HEADER_CACHE_CONTROL:
        case NVX_HTTP_HEADER_MAX_FORWARDS:
        case NVX_HTTP_HEADER_PRAGMA:
        case NVX_HTTP_HEADER_RANGE:
        case NVX_HTTP_HEADER_TE:
        case NVX_HTTP_HEADER_CONTENT_ENCODING:
        case NVX_HTTP_HEADER_CONTENT_TYPE:
        case NVX_HTTP_HEADER_CONTENT_RANGE:
        case NVX_HTTP_HEADER_TRAILER:
        case NVX_HTTP_HEADER_WWW_AUTHENTICATE:
        case NVX_HTTP_HEADER_AUTHORIZATION:
        case NVX_HTTP_HEADER_PROXY_AUTHENTICATE:
        case NVX_HTTP_HEADER_PROXY_AUTHORIZATION:
        case NVX_HTTP_HEADER_AGE:
        case NVX_HTTP_HEADER_EXPIRES:
        case NVX_HTTP_HEADER_DATE:
        case NVX_HTTP_HEADER_LOCATION:
        case NVX_HTTP_HEADER_RETRY_AFTER:
        case NVX_HTTP_HEADER_VARY:
        case NVX_HTTP_HEADER_WARNING:
            return true;
        default:
            return false;
    }
}

/* Checks and measures all the headers before allocating, so a refused header leaves nothing to
   undo. The rendered text includes the blank line that closes the message, so nothing more has to
   be sent after it. */
struct nvx_h1_trailer *nvx_h1_trailer_new(
    struct nvx_allocator *allocator,
    const struct nvx_http_headers *trailing_headers) {
    NVX_PRECONDITION(allocator);
    NVX_PRECONDITION(trailing_headers);
    /* Starts at 2 for the closing CRLF; every header then adds its name, its value and 4 bytes for
       the colon, space and CRLF. */
    size_t total = 2;
    size_t count = nvx_http_headers_count(trailing_headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_http_header header;
        nvx_http_headers_get_index(trailing_headers, i, &header);
        if (!nvx_strutil_is_http_token(header.name)) {
            NVX_LOGF_ERROR(NVX_LS_HTTP_STREAM, "id=static: Header name is invalid");
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_NAME);
            return NULL;
        }
        /* Only the check looks at the trimmed value. The value is measured and written with its
           surrounding whitespace. */
        if (!nvx_strutil_is_http_field_value(nvx_strutil_trim_http_whitespace(header.value))) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM, "id=static: Header '%.*s' has invalid value", NVX_BYTE_CURSOR_PRI(header.name));
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_VALUE);
            return NULL;
        }
        if (s_is_forbidden_trailer(nvx_http_str_to_header_name(header.name))) {
            NVX_LOGF_ERROR(
                NVX_LS_HTTP_STREAM,
                "id=static: Trailing Header '%.*s' has invalid value",
                NVX_BYTE_CURSOR_PRI(header.name));
            nvx_raise_error(NVX_ERROR_HTTP_INVALID_HEADER_FIELD);
            return NULL;
        }
        size_t parts[] = {total, header.name.len, header.value.len, 4};
        if (s_add_sizes(&total, parts, NVX_ARRAY_SIZE(parts))) {
            return NULL;
        }
    }

    struct nvx_h1_trailer *trailer = nvx_mem_calloc(allocator, 1, sizeof(struct nvx_h1_trailer));
    if (!trailer) {
        return NULL;
    }
    trailer->allocator = allocator;
    /* The allocation above has to be given back by hand here, as the caller gets NULL and has no
       trailer to destroy. */
    if (nvx_byte_buf_init(&trailer->trailer_data, allocator, total)) {
        nvx_mem_release(allocator, trailer);
        return NULL;
    }
    s_write_header_lines(&trailer->trailer_data, trailing_headers);
    bool wrote = nvx_byte_buf_write_from_whole_cursor(&trailer->trailer_data, s_crlf);
    NVX_ASSERT(wrote);
    return trailer;
}

void nvx_h1_trailer_destroy(struct nvx_h1_trailer *trailer) {
    if (!trailer) {
        return;
    }
    nvx_byte_buf_clean_up(&trailer->trailer_data);
    nvx_mem_release(trailer->allocator, trailer);
}

/* ---- the encoder ---- */

void nvx_h1_encoder_init(struct nvx_h1_encoder *encoder, struct nvx_allocator *allocator) {
    NVX_PRECONDITION(encoder);
    memset(encoder, 0, sizeof(*encoder));
    encoder->allocator = allocator;
}

/* Merely forgets its pointers. A message in progress, its chunks and its data writes are not
   released or completed here, so their owner still has to deal with them. */
void nvx_h1_encoder_clean_up(struct nvx_h1_encoder *encoder) {
    memset(encoder, 0, sizeof(*encoder));
}

/* Just attaches the message; no bytes are produced until nvx_h1_encoder_process runs. The pointer
   is kept, not copied, so the message must stay alive until the DONE state has cleared it. One
   message at a time: a second start is refused until then. */
int nvx_h1_encoder_start_message(
    struct nvx_h1_encoder *encoder,
    struct nvx_h1_encoder_message *message,
    struct nvx_http_stream *stream) {
    NVX_PRECONDITION(encoder);
    NVX_PRECONDITION(message);
    if (encoder->message) {
        ENCODER_LOG(ERROR, encoder, "Attempting to start new request while previous request is in progress.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    /* Besides labelling the log lines, this stream is what the completion callbacks of chunks and
       data writes receive. */
    encoder->current_stream = stream;
    encoder->message = message;
    return NVX_OP_SUCCESS;
}

static void s_switch_state(struct nvx_h1_encoder *encoder, enum nvx_h1_encoder_state state) {
    /* With a Content-Length of 10 sent as writes of 4 and 6 bytes, the 4 must survive the step to
       DATA_WRITE_NEXT and back, so that the second write ends at 10. Coming from HEAD the count is
       cleared, or the bytes of the head would be taken for body. */
    bool between_data_writes =
        (encoder->state == NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT || encoder->state == NVX_H1_ENCODER_STATE_DATA_WRITE_BODY) &&
        (state == NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT || state == NVX_H1_ENCODER_STATE_DATA_WRITE_BODY);
    encoder->state = state;
    if (!between_data_writes) {
        /* Across data writes progress counts every body byte of the message. */
        encoder->progress_bytes = 0;
    }
}

/* Copies the unsent rest of a piece; true when all of it has been written. */
static bool s_write_piece(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst, struct nvx_byte_cursor piece) {
    /* Here progress_bytes is an offset into the piece, so it must have been reset when the state
       was entered. A head of 31 bytes with 20 bytes of room copies 20 and returns false; the next
       call copies the other 11 and returns true. */
    NVX_ASSERT(encoder->progress_bytes <= piece.len);
    struct nvx_byte_cursor rest = piece;
    nvx_byte_cursor_advance(&rest, (size_t)encoder->progress_bytes);
    size_t n = nvx_min_size(rest.len, dst->capacity - dst->len);
    /* Skipping the empty copy avoids handing memcpy a null pointer, which C does not allow even
       for a length of zero. */
    if (n > 0) {
        memcpy(dst->buffer + dst->len, rest.ptr, n);
        dst->len += n;
    }
    encoder->progress_bytes += n;
    return encoder->progress_bytes == piece.len;
}

/* Writes bytes only when all of them fit. */
static bool s_write_whole(struct nvx_byte_buf *dst, struct nvx_byte_cursor bytes) {
    /* Meant for tiny fixed texts: they need no progress count, since a failed attempt writes
       nothing and is simply repeated with the next buffer. */
    return nvx_byte_buf_write_from_whole_cursor(dst, bytes);
}

/* Logs the last error without raising a new one, so the caller still finds the code set by the
   failing stream. The result is always NVX_OP_ERR, which lets callers return it directly. */
static int s_read_failed(struct nvx_h1_encoder *encoder, const char *what) {
    int error = nvx_last_error();
    NVX_LOGF_ERROR(
        NVX_LS_HTTP_STREAM,
        "id=%p: Failed to %s, error %d (%s)",
        (void *)encoder->current_stream,
        what,
        error,
        nvx_error_name(error));
    return NVX_OP_ERR;
}

/*
 * Sends a stream of a declared length. Once the length is reached, one more byte is asked for, so that a stream
 * longer than declared is refused whatever the size of the output buffers.
 */
static int s_encode_stream(
    struct nvx_h1_encoder *encoder,
    struct nvx_byte_buf *dst,
    struct nvx_input_stream *stream,
    uint64_t total_length,
    bool *out_done) {
    *out_done = false;
    /* With no room a read could bring nothing, and that must not be mistaken for a stream that has
       run dry. */
    if (dst->len == dst->capacity) {
        return NVX_OP_SUCCESS;
    }
    ENCODER_LOG(TRACE, encoder, "Reading from body stream.");
    /* The read appends directly to dst, so the amount is found from the change in length. */
    size_t prev_len = dst->len;
    if (nvx_input_stream_read(stream, dst)) {
        return s_read_failed(encoder, "read body stream");
    }
    size_t amount_read = dst->len - prev_len;
    uint64_t progress = 0;
    /* With 10 bytes declared and 8 already sent, a read of 5 would make 13 and fails. The overflow
       test comes first, because a wrapped sum could look small enough to pass. */
    if (__builtin_add_overflow(encoder->progress_bytes, (uint64_t)amount_read, &progress) || progress > total_length) {
        ENCODER_LOGF(ERROR, encoder, "Body stream has exceeded expected length: %" PRIu64, total_length);
        return nvx_raise_error(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
    }
    encoder->progress_bytes = progress;
    ENCODER_LOGF(
        TRACE, encoder, "Sending %zu bytes of body, progress: %" PRIu64 "/%" PRIu64, amount_read, progress, total_length);

    if (progress == total_length) {
        /* The probe has a buffer of its own, so a surplus byte never reaches the output. Without
           it, 10 declared bytes that exactly fill the output would hide that the stream still
           holds more. */
        uint8_t probe_byte = 0;
        struct nvx_byte_buf probe = nvx_byte_buf_from_empty_array(&probe_byte, 1);
        if (nvx_input_stream_read(stream, &probe)) {
            return s_read_failed(encoder, "read body stream");
        }
        if (probe.len > 0) {
            ENCODER_LOGF(ERROR, encoder, "Body stream has exceeded expected length: %" PRIu64, total_length);
            return nvx_raise_error(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
        }
        *out_done = true;
        return NVX_OP_SUCCESS;
    }

    /* An empty read can also mean that the stream has nothing ready yet; then the state stays as
       it is and a later call tries again. Just the end of the stream makes it an error: 6 bytes
       out of 10 declared are sent first, and the shortfall shows on the next, empty read. */
    if (amount_read == 0) {
        struct nvx_stream_status status;
        if (nvx_input_stream_get_status(stream, &status)) {
            return s_read_failed(encoder, "query body stream status");
        }
        if (status.is_end_of_stream) {
            ENCODER_LOGF(
                ERROR,
                encoder,
                "Reached end of body stream but sent less than declared length %" PRIu64 "/%" PRIu64,
                progress,
                total_length);
            return nvx_raise_error(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
        }
    }
    return NVX_OP_SUCCESS;
}

static int s_state_fn_init(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    (void)dst;
    if (!encoder->message) {
        return NVX_OP_SUCCESS;
    }
    ENCODER_LOG(TRACE, encoder, "Starting to send data.");
    s_switch_state(encoder, NVX_H1_ENCODER_STATE_HEAD);
    return NVX_OP_SUCCESS;
}

/* Sends the head, possibly over several calls, frees its buffer and then picks the state for the
   body. The choice rests on the fields that the header scan filled in. */
static int s_state_fn_head(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    struct nvx_h1_encoder_message *message = encoder->message;
    if (!s_write_piece(encoder, dst, nvx_byte_cursor_from_buf(&message->outgoing_head_buf))) {
        return NVX_OP_SUCCESS;
    }
    nvx_byte_buf_clean_up_secure(&message->outgoing_head_buf);
    enum nvx_h1_encoder_state next = NVX_H1_ENCODER_STATE_DONE;
    /* Tested first, because manual writes have no body stream and would otherwise miss the
       Content-Length path. With chunked encoding they are served from the chunk list, otherwise
       from the data write list. */
    if (message->use_manual_data_writes) {
        next = message->has_chunked_encoding_header ? NVX_H1_ENCODER_STATE_CHUNK_NEXT : NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT;
    } else if (message->body && message->content_length > 0) {
        next = NVX_H1_ENCODER_STATE_UNCHUNKED_BODY_STREAM;
    } else if (message->body && message->has_chunked_encoding_header) {
        /* A body stream is split into chunks automatically; without one, the CHUNK_NEXT branch
           below waits for chunks that are queued by hand. */
        next = NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM;
    } else if (message->has_chunked_encoding_header) {
        next = NVX_H1_ENCODER_STATE_CHUNK_NEXT;
    }
    s_switch_state(encoder, next);
    return NVX_OP_SUCCESS;
}

static int s_state_fn_unchunked_body_stream(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    bool done = false;
    if (s_encode_stream(encoder, dst, encoder->message->body, encoder->message->content_length, &done)) {
        return NVX_OP_ERR;
    }
    if (done) {
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_DONE);
    }
    return NVX_OP_SUCCESS;
}

static int s_state_fn_chunked_body_stream(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    /* A chunk read straight into the output behind room for its size line: "XXXXXXXX\r\n", data, "\r\n". */
    size_t space = dst->capacity - dst->len;
    /* If the buffer already holds something, the next one may offer more room, so this just waits.
       If it is empty and still too small, waiting would never help, hence the error. */
    if (space < NVX_H1_ENCODER_MIN_CHUNKED_BODY_ROOM) {
        if (dst->len > 0) {
            return NVX_OP_SUCCESS;
        }
        NVX_LOGF_ERROR(
            NVX_LS_HTTP_STREAM, "id=%p Channel max fragment size is too small.", (void *)encoder->current_stream);
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    ENCODER_LOG(TRACE, encoder, "Reading from body stream.");
    /* The 12 bytes are the size line of 10 and the closing CRLF: 1024 bytes of space leave room
       for 1012 of data. The cap keeps the size within the eight hex digits of the size line. */
    size_t room = nvx_min_size(space - 12, UINT32_MAX);
    /* The data lands 10 bytes past the current end while dst->len stays put, so an empty read
       leaves the output unchanged. */
    struct nvx_byte_buf chunk_data = nvx_byte_buf_from_empty_array(dst->buffer + dst->len + 10, room);
    if (nvx_input_stream_read(encoder->message->body, &chunk_data)) {
        return s_read_failed(encoder, "read body stream");
    }
    size_t amount_read = chunk_data.len;
    if (amount_read > 0) {
        encoder->chunk_count++;
        ENCODER_LOGF(TRACE, encoder, "Sending chunk #%" PRIu64 " with size %zu", encoder->chunk_count, amount_read);
        /* Built in a side array and copied without its terminator; written in place, snprintf
           would put the terminator over the first data byte. For 100 bytes of data the line is
           "00000064" with CRLF, and dst grows by 10 + 100 + 2 = 112. */
        char size_line[11];
        snprintf(size_line, sizeof(size_line), "%08X\r\n", (unsigned int)amount_read);
        memcpy(dst->buffer + dst->len, size_line, 10);
        dst->len += 10 + amount_read;
        memcpy(dst->buffer + dst->len, "\r\n", 2);
        dst->len += 2;
        /* The read filled its room, so the stream may well hold more and the end is looked for on
           the next call. If that read brings nothing, no chunk is written, which matters because a
           chunk of size zero would end the body. */
        if (amount_read == room) {
            return NVX_OP_SUCCESS;
        }
    }
    struct nvx_stream_status status;
    if (nvx_input_stream_get_status(encoder->message->body, &status)) {
        return s_read_failed(encoder, "query body stream status");
    }
    if (status.is_end_of_stream) {
        /* Counted on leaving this state rather than in the next one, which may run several times
           while it waits for room. */
        encoder->chunk_count++;
        ENCODER_LOGF(TRACE, encoder, "Sending last chunk #%" PRIu64, encoder->chunk_count);
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM_LAST_CHUNK);
    }
    return NVX_OP_SUCCESS;
}

/* Writes just the zero size line. The CRLF that ends the message comes from the CHUNK_TRAILER
   state, with or without trailer headers in front of it. */
static int s_state_fn_chunked_body_stream_last_chunk(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    if (s_write_whole(dst, nvx_byte_cursor_from_c_str("0\r\n"))) {
        ENCODER_LOG(TRACE, encoder, "Last chunk complete");
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_TRAILER);
    }
    return NVX_OP_SUCCESS;
}

static int s_state_fn_chunk_next(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    (void)dst;
    if (nvx_linked_list_empty(encoder->message->pending_chunk_list)) {
        ENCODER_LOG(TRACE, encoder, "No chunks ready to send, waiting for more...");
        return NVX_OP_SUCCESS;
    }
    /* The chunk is looked at but stays at the front of the list until it completes, so whoever
       owns the list can still find it if sending is broken off. */
    encoder->current_chunk =
        NVX_CONTAINER_OF(nvx_linked_list_front(encoder->message->pending_chunk_list), struct nvx_h1_chunk, node);
    encoder->chunk_count++;
    ENCODER_LOGF(
        TRACE,
        encoder,
        "Begin sending chunk #%" PRIu64 " with size %" PRIu64,
        encoder->chunk_count,
        encoder->current_chunk->data_size);
    s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_LINE);
    return NVX_OP_SUCCESS;
}

/* Takes the current chunk out of its list and completes it. */
static void s_complete_current_chunk(struct nvx_h1_encoder *encoder, int error_code) {
    struct nvx_h1_chunk *chunk = encoder->current_chunk;
    /* Clearing the pointer and unlinking the node must come before the last call, which frees the
       chunk and its node. The callback then sees a list that no longer contains it. */
    encoder->current_chunk = NULL;
    nvx_linked_list_remove(&chunk->node);
    nvx_h1_chunk_complete_and_destroy(chunk, encoder->current_stream, error_code);
}

static int s_state_fn_chunk_line(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    if (!s_write_piece(encoder, dst, nvx_byte_cursor_from_buf(&encoder->current_chunk->chunk_line))) {
        return NVX_OP_SUCCESS;
    }
    /* A chunk of size zero marks the end of the body. It skips CHUNK_BODY and CHUNK_END, so its
       stream is not read and no CRLF is added, and the trailer state finishes the message. */
    if (encoder->current_chunk->data_size == 0) {
        ENCODER_LOG(TRACE, encoder, "Final chunk complete");
        s_complete_current_chunk(encoder, NVX_ERROR_SUCCESS);
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_TRAILER);
    } else {
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_BODY);
    }
    return NVX_OP_SUCCESS;
}

static int s_state_fn_chunk_body(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    bool done = false;
    /* progress_bytes was reset on entering this state, so it counts this chunk's data alone and is
       held against the size already announced in the chunk line. */
    if (s_encode_stream(encoder, dst, encoder->current_chunk->data, encoder->current_chunk->data_size, &done)) {
        /* The error is saved and raised again because the completion callback may run code that
           changes the last error. */
        int error = nvx_last_error();
        s_complete_current_chunk(encoder, error);
        return nvx_raise_error(error);
    }
    if (done) {
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_END);
    }
    return NVX_OP_SUCCESS;
}

/* Completion is reported here and not after the data, because the chunk is whole only once its
   closing CRLF is in the output. */
static int s_state_fn_chunk_end(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    if (!s_write_whole(dst, s_crlf)) {
        return NVX_OP_SUCCESS;
    }
    ENCODER_LOG(TRACE, encoder, "Chunk complete");
    s_complete_current_chunk(encoder, NVX_ERROR_SUCCESS);
    s_switch_state(encoder, NVX_H1_ENCODER_STATE_CHUNK_NEXT);
    return NVX_OP_SUCCESS;
}

static int s_state_fn_chunk_trailer(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    /* The trailer is looked up at this point, so it must be attached to the message before the
       last chunk has gone out. Its text already ends in the blank line; without a trailer that
       blank line is all that is written. */
    bool done = encoder->message->trailer
                    ? s_write_piece(encoder, dst, nvx_byte_cursor_from_buf(&encoder->message->trailer->trailer_data))
                    : s_write_whole(dst, s_crlf);
    if (done) {
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_DONE);
    }
    return NVX_OP_SUCCESS;
}

static int s_state_fn_data_write_next(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    (void)dst;
    if (nvx_linked_list_empty(encoder->message->pending_data_write_list)) {
        ENCODER_LOG(TRACE, encoder, "No data writes ready, waiting...");
        return NVX_OP_SUCCESS;
    }
    /* As with chunks, the write stays linked while it is being sent and is unlinked on completion. */
    encoder->message->current_data_write = NVX_CONTAINER_OF(
        nvx_linked_list_front(encoder->message->pending_data_write_list), struct nvx_h1_data_write, node);
    ENCODER_LOG(TRACE, encoder, "Begin sending manual data write");
    s_switch_state(encoder, NVX_H1_ENCODER_STATE_DATA_WRITE_BODY);
    return NVX_OP_SUCCESS;
}

/* Counterpart of s_complete_current_chunk; the current write is kept in the message instead of the
   encoder. */
static void s_complete_current_data_write(struct nvx_h1_encoder *encoder, int error_code) {
    struct nvx_h1_data_write *data_write = encoder->message->current_data_write;
    encoder->message->current_data_write = NULL;
    nvx_linked_list_remove(&data_write->node);
    nvx_h1_data_write_complete_and_destroy(data_write, encoder->current_stream, error_code);
}

/* Completes the write with the last error, then raises that error again, since the callback may
   have replaced it. The error has to be set before this is called. */
static int s_fail_data_write(struct nvx_h1_encoder *encoder) {
    int error = nvx_last_error();
    s_complete_current_data_write(encoder, error);
    return nvx_raise_error(error);
}

/* Copies one queued write into the output and finishes it when its stream ends. Unlike a chunk, a
   write has no declared size of its own; the message's Content-Length is the limit for all writes
   together. */
static int s_state_fn_data_write_body(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    struct nvx_h1_encoder_message *message = encoder->message;
    struct nvx_h1_data_write *data_write = message->current_data_write;
    if (dst->len == dst->capacity) {
        return NVX_OP_SUCCESS;
    }
    ENCODER_LOG(TRACE, encoder, "Reading from manual data write stream");
    size_t amount_read = 0;
    /* A write without a stream adds no bytes and completes at once, which allows the body to be
       ended by a write that carries just end_stream. */
    if (data_write->data) {
        size_t prev_len = dst->len;
        if (nvx_input_stream_read(data_write->data, dst)) {
            s_read_failed(encoder, "read data write stream");
            return s_fail_data_write(encoder);
        }
        amount_read = dst->len - prev_len;
    }
    uint64_t progress = 0;
    /* With a Content-Length of 10 and 4 bytes sent by earlier writes, a write that yields 7 brings
       the total to 11 and fails. */
    if (__builtin_add_overflow(encoder->progress_bytes, (uint64_t)amount_read, &progress) ||
        progress > message->content_length) {
        ENCODER_LOGF(ERROR, encoder, "Manual data writes exceeded Content-Length: %" PRIu64, message->content_length);
        nvx_raise_error(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
        return s_fail_data_write(encoder);
    }
    encoder->progress_bytes = progress;
    ENCODER_LOGF(
        TRACE,
        encoder,
        "Sent %zu bytes from manual data write, total progress: %" PRIu64 "/%" PRIu64,
        amount_read,
        progress,
        message->content_length);
    if (data_write->data) {
        struct nvx_stream_status status;
        if (nvx_input_stream_get_status(data_write->data, &status)) {
            s_read_failed(encoder, "query data write stream status");
            return s_fail_data_write(encoder);
        }
        /* Either the output is full or the stream has nothing ready; the unchanged state makes the
           process loop return and pick up here next time. */
        if (!status.is_end_of_stream) {
            return NVX_OP_SUCCESS;
        }
    }
    ENCODER_LOG(TRACE, encoder, "Manual data write complete");
    /* Read before completion, which frees the data write. */
    bool end_stream = data_write->end_stream;
    s_complete_current_data_write(encoder, NVX_ERROR_SUCCESS);
    if (end_stream) {
        /* Too many bytes were already caught above, so what this finds is a body that ends early,
           such as 8 bytes against a Content-Length of 10. */
        if (progress != message->content_length) {
            ENCODER_LOGF(
                ERROR,
                encoder,
                "Manual data writes sent %" PRIu64 " bytes but Content-Length is %" PRIu64,
                progress,
                message->content_length);
            return nvx_raise_error(NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT);
        }
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_DONE);
    } else {
        /* The process loop goes straight on to the next queued write, so several small writes can
           share one output buffer. The byte total carries over. */
        s_switch_state(encoder, NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT);
    }
    return NVX_OP_SUCCESS;
}

/* Detaches the message without freeing it, which leaves the encoder ready for the next
   nvx_h1_encoder_start_message. */
static int s_state_fn_done(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst) {
    (void)dst;
    ENCODER_LOG(TRACE, encoder, "Done sending data.");
    encoder->message = NULL;
    encoder->current_chunk = NULL;
    s_switch_state(encoder, NVX_H1_ENCODER_STATE_INIT);
    return NVX_OP_SUCCESS;
}

typedef int(encoder_state_fn)(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *dst);

/* Indexed by the state value. A state added to the enum needs an entry here, because the process
   loop calls the function pointer without testing it. */
static const struct {
    encoder_state_fn *fn;
    const char *name;
} s_encoder_states[] = {
    [NVX_H1_ENCODER_STATE_INIT] = {s_state_fn_init, "INIT"},
    [NVX_H1_ENCODER_STATE_HEAD] = {s_state_fn_head, "HEAD"},
    [NVX_H1_ENCODER_STATE_UNCHUNKED_BODY_STREAM] = {s_state_fn_unchunked_body_stream, "BODY"},
    [NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM] = {s_state_fn_chunked_body_stream, "CHUNKED_BODY_STREAM"},
    [NVX_H1_ENCODER_STATE_CHUNKED_BODY_STREAM_LAST_CHUNK] = {s_state_fn_chunked_body_stream_last_chunk, "LAST_CHUNK"},
    [NVX_H1_ENCODER_STATE_CHUNK_NEXT] = {s_state_fn_chunk_next, "CHUNK_NEXT"},
    [NVX_H1_ENCODER_STATE_CHUNK_LINE] = {s_state_fn_chunk_line, "CHUNK_LINE"},
    [NVX_H1_ENCODER_STATE_CHUNK_BODY] = {s_state_fn_chunk_body, "CHUNK_BODY"},
    [NVX_H1_ENCODER_STATE_CHUNK_END] = {s_state_fn_chunk_end, "CHUNK_END"},
    [NVX_H1_ENCODER_STATE_CHUNK_TRAILER] = {s_state_fn_chunk_trailer, "CHUNK_TRAILER"},
    [NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT] = {s_state_fn_data_write_next, "DATA_WRITE_NEXT"},
    [NVX_H1_ENCODER_STATE_DATA_WRITE_BODY] = {s_state_fn_data_write_body, "DATA_WRITE_BODY"},
    [NVX_H1_ENCODER_STATE_DONE] = {s_state_fn_done, "DONE"},
};

/* Runs states until the output is full, more input is needed or the message is done. All three
   return success, so the caller tells them apart with nvx_h1_encoder_is_message_in_progress and
   the two waiting checks below. Calling it with no message attached is an error. When it fails,
   out_buf may already hold bytes from this call. */
int nvx_h1_encoder_process(struct nvx_h1_encoder *encoder, struct nvx_byte_buf *out_buf) {
    NVX_PRECONDITION(encoder);
    NVX_PRECONDITION(out_buf);
    if (!encoder->message) {
        ENCODER_LOG(ERROR, encoder, "No message is currently set for encoding.");
        return nvx_raise_error(NVX_ERROR_INVALID_STATE);
    }
    while (true) {
        enum nvx_h1_encoder_state prev_state = encoder->state;
        if (s_encoder_states[prev_state].fn(encoder, out_buf)) {
            return NVX_OP_ERR;
        }
        /* An unchanged state means the output is full or the message waits for more data. */
        if (encoder->state == prev_state) {
            return NVX_OP_SUCCESS;
        }
        /* The DONE state has just cleared the message, so the loop ends here even if there is room
           left in the buffer. */
        if (encoder->state == NVX_H1_ENCODER_STATE_INIT) {
            return NVX_OP_SUCCESS; /* message done */
        }
    }
}

/* Turns true as soon as a message is attached, before its first byte is written, and false once
   the DONE state has run. */
bool nvx_h1_encoder_is_message_in_progress(const struct nvx_h1_encoder *encoder) {
    return encoder->message != NULL;
}

bool nvx_h1_encoder_is_waiting_for_chunks(const struct nvx_h1_encoder *encoder) {
    /* The state is tested first because the message may be NULL in other states; in CHUNK_NEXT one
       is attached. Waiting means that another process call will yield nothing until a chunk is
       queued. */
    return encoder->state == NVX_H1_ENCODER_STATE_CHUNK_NEXT &&
           nvx_linked_list_empty(encoder->message->pending_chunk_list);
}

bool nvx_h1_encoder_is_waiting_for_data_writes(const struct nvx_h1_encoder *encoder) {
    /* Same order of tests as for chunks: the state guards the access to the message. A write that
       is partly sent does not count as waiting, since the state is then DATA_WRITE_BODY. */
    return encoder->state == NVX_H1_ENCODER_STATE_DATA_WRITE_NEXT &&
           nvx_linked_list_empty(encoder->message->pending_data_write_list);
}
