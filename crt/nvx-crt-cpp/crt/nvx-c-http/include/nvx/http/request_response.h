/*
 * Declares the C interface for building and reading HTTP messages. Header fields enter as plain
 * cursor pairs, are held in a reference-counted collection, and a message gives access to its
 * collection next to its method, path, status and body stream. The nvx_http_message functions
 * serve both HTTP versions, while the nvx_http2_headers functions work on the pseudo-headers of a
 * bare collection. Values come back through out parameters when the return value is needed for an
 * error. A future hands a finished message from its producer to its consumer by move.
 */
#ifndef NVX_HTTP_REQUEST_RESPONSE_H
#define NVX_HTTP_REQUEST_RESPONSE_H

#include <nvx/http/http.h>
#include <nvx/io/future.h>

NVX_EXTERN_C_BEGIN

struct nvx_input_stream;
struct nvx_http_headers;
struct nvx_http_message;

/* What HPACK may do with a header; only HPACK acts on it. */
enum nvx_http_header_compression {
    /* Has the value zero, so a header built with a zeroed compression field lets HPACK use its
       table. */
    NVX_HTTP_HEADER_COMPRESSION_USE_CACHE,
    NVX_HTTP_HEADER_COMPRESSION_NO_CACHE,
    NVX_HTTP_HEADER_COMPRESSION_NO_FORWARD_CACHE,
};

/* One header field: a plain value. Cursors handed out by a collection point into its storage. */
struct nvx_http_header {
    /* A cursor owns no bytes, so whoever fills in a header keeps the name and value alive while
       the header is in use. */
    struct nvx_byte_cursor name;
    struct nvx_byte_cursor value;
    enum nvx_http_header_compression compression;
};

/* Which header block of a message a callback delivers. */
enum nvx_http_header_block {
    /* In HTTP a response may have several informational (1xx) blocks before its one main block; a
       trailing block comes after the body. */
    NVX_HTTP_HEADER_BLOCK_MAIN,
    NVX_HTTP_HEADER_BLOCK_INFORMATIONAL,
    NVX_HTTP_HEADER_BLOCK_TRAILING,
};

struct nvx_http_stream;

/* Called once a chunk written on an HTTP/1.1 stream has been sent, or has failed. */
typedef void(nvx_http1_stream_write_chunk_complete_fn)(struct nvx_http_stream *stream, int error_code, void *user_data);

/* One chunk extension: ";key=value" on the chunk-size line. */
struct nvx_http1_chunk_extension {
    /* The size line gives the chunk length in hexadecimal: a 26-byte chunk with key "k" and value
       "v" starts with "1A;k=v". */
    struct nvx_byte_cursor key;
    struct nvx_byte_cursor value;
};

/* One chunk of an HTTP/1.1 body sent in chunks; a data size of 0 ends the body. */
struct nvx_http1_chunk_options {
    /* Chunked coding sends the size line before the data, so chunk_data_size has to equal the
       number of bytes the stream delivers. */
    struct nvx_input_stream *chunk_data;
    uint64_t chunk_data_size;
    struct nvx_http1_chunk_extension *extensions;
    size_t num_extensions;
    nvx_http1_stream_write_chunk_complete_fn *on_complete;
    void *user_data;
};

/* Header collection: reference counted, ordered, pseudo-headers in front. */
NVX_COMMON_API bool nvx_http_header_name_eq(struct nvx_byte_cursor name_a, struct nvx_byte_cursor name_b);
NVX_COMMON_API struct nvx_http_headers *nvx_http_headers_new(struct nvx_allocator *allocator);
NVX_COMMON_API void nvx_http_headers_acquire(struct nvx_http_headers *headers);
/* Gives back one reference, either the one from nvx_http_headers_new or one taken with
   nvx_http_headers_acquire. */
NVX_COMMON_API void nvx_http_headers_release(struct nvx_http_headers *headers);
NVX_COMMON_API void nvx_http_headers_clear(struct nvx_http_headers *headers);
NVX_COMMON_API int nvx_http_headers_add_header(struct nvx_http_headers *headers, const struct nvx_http_header *header);
/* Name and value leave no place for a compression choice; nvx_http_headers_add_header is the form
   that carries one. */
NVX_COMMON_API int nvx_http_headers_add(
    struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
NVX_COMMON_API int nvx_http_headers_add_array(
    struct nvx_http_headers *headers,
    const struct nvx_http_header *array,
    size_t count);
NVX_COMMON_API int nvx_http_headers_set(
    struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
NVX_COMMON_API size_t nvx_http_headers_count(const struct nvx_http_headers *headers);
/* The cursors written to out_header point into the collection, so copy the bytes before erasing or
   clearing if they are needed afterwards. */
NVX_COMMON_API int nvx_http_headers_get_index(
    const struct nvx_http_headers *headers,
    size_t index,
    struct nvx_http_header *out_header);
/* Yields a single value even when the name occurs more than once. With the values 1 and 2 under
   one name, nvx_http_headers_get_all returns "1, 2" instead. */
NVX_COMMON_API int nvx_http_headers_get(
    const struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor *out_value);
/* The values of every header of that name joined by ", " (a new string of the collection's allocator). */
NVX_COMMON_API struct nvx_string *nvx_http_headers_get_all(
    const struct nvx_http_headers *headers,
    struct nvx_byte_cursor name);
NVX_COMMON_API bool nvx_http_headers_has(const struct nvx_http_headers *headers, struct nvx_byte_cursor name);
/* Erasing from an ordered collection moves the later entries down by one index, so a loop that
   erases by index should run from the back. */
NVX_COMMON_API int nvx_http_headers_erase_index(struct nvx_http_headers *headers, size_t index);
NVX_COMMON_API int nvx_http_headers_erase(struct nvx_http_headers *headers, struct nvx_byte_cursor name);
/* Name and value have to match together, so other headers of the same name can stay. */
NVX_COMMON_API int nvx_http_headers_erase_value(
    struct nvx_http_headers *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);

/* HTTP/2 pseudo-headers on a collection. */
NVX_COMMON_API int nvx_http2_headers_get_request_method(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_method);
NVX_COMMON_API int nvx_http2_headers_get_request_scheme(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_scheme);
NVX_COMMON_API int nvx_http2_headers_get_request_authority(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_authority);
NVX_COMMON_API int nvx_http2_headers_get_request_path(const struct nvx_http_headers *h2_headers, struct nvx_byte_cursor *out_path);
/* The status pseudo-header is text in HTTP/2; here it comes out as a number, so "404" is handed
   over as 404. */
NVX_COMMON_API int nvx_http2_headers_get_response_status(const struct nvx_http_headers *h2_headers, int *out_status_code);
NVX_COMMON_API int nvx_http2_headers_set_request_method(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor method);
NVX_COMMON_API int nvx_http2_headers_set_request_scheme(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor scheme);
NVX_COMMON_API int nvx_http2_headers_set_request_authority(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor authority);
NVX_COMMON_API int nvx_http2_headers_set_request_path(struct nvx_http_headers *h2_headers, struct nvx_byte_cursor path);
NVX_COMMON_API int nvx_http2_headers_set_response_status(struct nvx_http_headers *h2_headers, int status_code);

/* Messages: an HTTP/1.1 request or response keeps method, path and status in fields, HTTP/2 in pseudo-headers. */
NVX_COMMON_API struct nvx_http_message *nvx_http_message_new_request(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_message *nvx_http_message_new_request_with_headers(
    struct nvx_allocator *allocator,
    struct nvx_http_headers *existing_headers);
/* The protocol version is chosen by the constructor and has no setter. To move a message to
   HTTP/2, nvx_http2_message_new_from_http1 builds a second message. */
NVX_COMMON_API struct nvx_http_message *nvx_http2_message_new_request(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_message *nvx_http_message_new_response(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_message *nvx_http2_message_new_response(struct nvx_allocator *allocator);
NVX_COMMON_API struct nvx_http_message *nvx_http_message_acquire(struct nvx_http_message *message);
NVX_COMMON_API struct nvx_http_message *nvx_http_message_release(struct nvx_http_message *message);
NVX_COMMON_API void nvx_http_message_destroy(struct nvx_http_message *message);
/* nvx_http_connection_make_request refuses a message for which this is false. */
NVX_COMMON_API bool nvx_http_message_is_request(const struct nvx_http_message *message);
NVX_COMMON_API bool nvx_http_message_is_response(const struct nvx_http_message *message);
NVX_COMMON_API enum nvx_http_version nvx_http_message_get_protocol_version(const struct nvx_http_message *message);
NVX_COMMON_API int nvx_http_message_set_request_method(struct nvx_http_message *request_message, struct nvx_byte_cursor method);
NVX_COMMON_API int nvx_http_message_get_request_method(const struct nvx_http_message *request_message, struct nvx_byte_cursor *out_method);
NVX_COMMON_API int nvx_http_message_set_request_path(struct nvx_http_message *request_message, struct nvx_byte_cursor path);
NVX_COMMON_API int nvx_http_message_get_request_path(const struct nvx_http_message *request_message, struct nvx_byte_cursor *out_path);
NVX_COMMON_API int nvx_http_message_get_response_status(const struct nvx_http_message *response_message, int *out_status_code);
NVX_COMMON_API int nvx_http_message_set_response_status(struct nvx_http_message *response_message, int status_code);
NVX_COMMON_API void nvx_http_message_set_body_stream(struct nvx_http_message *message, struct nvx_input_stream *body_stream);
NVX_COMMON_API struct nvx_input_stream *nvx_http_message_get_body_stream(const struct nvx_http_message *message);
/* Hands out the collection for changes, so the nvx_http_headers functions can be used on it; the
   const form below is for readers. */
NVX_COMMON_API struct nvx_http_headers *nvx_http_message_get_headers(const struct nvx_http_message *message);
NVX_COMMON_API const struct nvx_http_headers *nvx_http_message_get_const_headers(const struct nvx_http_message *message);
NVX_COMMON_API int nvx_http_message_add_header(struct nvx_http_message *message, struct nvx_http_header header);
NVX_COMMON_API int nvx_http_message_add_header_array(
    struct nvx_http_message *message,
    const struct nvx_http_header *headers,
    size_t num_headers);
NVX_COMMON_API int nvx_http_message_erase_header(struct nvx_http_message *message, size_t index);
NVX_COMMON_API size_t nvx_http_message_get_header_count(const struct nvx_http_message *message);
/* The out parameter comes before the index here, the reverse of nvx_http_headers_get_index. */
NVX_COMMON_API int nvx_http_message_get_header(
    const struct nvx_http_message *message,
    struct nvx_http_header *out_header,
    size_t index);
/* A new HTTP/2 message with the data of an HTTP/1.1 one, or null. */
NVX_COMMON_API struct nvx_http_message *nvx_http2_message_new_from_http1(
    struct nvx_allocator *alloc,
    const struct nvx_http_message *http1_msg);

/* A one-shot result holding a message; a result still held at destruction is released. */
NVX_FUTURE_T_COMMON_DECLARATION(nvx_future_http_message, NVX_COMMON_API)
NVX_COMMON_API struct nvx_future_http_message *nvx_future_http_message_new(struct nvx_allocator *alloc);
/* Takes the address of the caller's pointer because the reference moves into the future; the
   caller no longer has one to release. */
NVX_COMMON_API void nvx_future_http_message_set_result_by_move(
    struct nvx_future_http_message *future,
    struct nvx_http_message **message);
/* The message still belongs to the future. A caller that wants to keep it longer acquires its own
   reference. */
NVX_COMMON_API struct nvx_http_message *nvx_future_http_message_peek_result(
    const struct nvx_future_http_message *future);
/* The future's reference moves to the caller, who then has to release the message. */
NVX_COMMON_API struct nvx_http_message *nvx_future_http_message_get_result_by_move(
    struct nvx_future_http_message *future);

NVX_EXTERN_C_END

#endif
