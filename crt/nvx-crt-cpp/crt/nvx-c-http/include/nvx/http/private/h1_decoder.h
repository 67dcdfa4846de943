#ifndef NVX_HTTP_PRIVATE_H1_DECODER_H
#define NVX_HTTP_PRIVATE_H1_DECODER_H

#include <nvx/http/request_response.h>

NVX_EXTERN_C_BEGIN

/* A line longer than this, or a head or trailer block larger than the next, is refused as a protocol error. */
#define NVX_H1_DECODER_MAX_LINE_SIZE (128 * 1024)
#define NVX_H1_DECODER_MAX_HEAD_SIZE (1024 * 1024)

/* Codings named in Transfer-Encoding headers. */
enum nvx_h1_transfer_coding {
    NVX_HTTP_TRANSFER_ENCODING_CHUNKED = 1 << 0,
    NVX_HTTP_TRANSFER_ENCODING_GZIP = 1 << 1,
    NVX_HTTP_TRANSFER_ENCODING_DEFLATE = 1 << 2,
    NVX_HTTP_TRANSFER_ENCODING_DEPRECATED_COMPRESS = 1 << 3,
};

struct nvx_h1_decoded_header {
    enum nvx_http_header_name name;
    struct nvx_byte_cursor name_data;
    /* Without leading and trailing spaces and tabs. */
    struct nvx_byte_cursor value_data;
    /* The whole line without its CRLF. */
    struct nvx_byte_cursor data;
};

/* Every callback returns 0, or -1 with an error raised: that stops decoding and passes the error up. */
struct nvx_h1_decoder_vtable {
    int (*on_header)(const struct nvx_h1_decoded_header *header, void *user_data);
    int (*on_body)(const struct nvx_byte_cursor *data, bool finished, void *user_data);
    int (*on_request)(
        enum nvx_http_method method_enum,
        const struct nvx_byte_cursor *method_str,
        const struct nvx_byte_cursor *uri,
        void *user_data);
    int (*on_response)(int status_code, void *user_data);
    int (*on_done)(void *user_data);
};

struct nvx_h1_decoder_params {
    struct nvx_allocator *alloc;
    size_t scratch_space_initial_size;
    bool is_decoding_requests;
    void *user_data;
    struct nvx_h1_decoder_vtable vtable;
};

struct nvx_h1_decoder;

/* How lines are found and pre-checked: byte by byte, or 16 or 32 bytes at a time. */
enum nvx_h1_line_scanner {
    NVX_H1_LINE_SCANNER_BYTEWISE,
    NVX_H1_LINE_SCANNER_SSE2,
    NVX_H1_LINE_SCANNER_AVX2,
};

/*
 * For tests and benchmarks, which run each scanner in turn: every decoder uses this one from now on. False, and
 * nothing changed, where the processor lacks it. The reset goes back to the best one the processor has.
 */
NVX_COMMON_API bool nvx_h1_decoder_force_line_scanner(enum nvx_h1_line_scanner scanner);
NVX_COMMON_API void nvx_h1_decoder_reset_line_scanner(void);

NVX_COMMON_API struct nvx_h1_decoder *nvx_h1_decoder_new(struct nvx_h1_decoder_params *params);
NVX_COMMON_API void nvx_h1_decoder_destroy(struct nvx_h1_decoder *decoder);

/*
 * Decodes as far as the input goes or until one message completes; the bytes after a completed message stay in
 * the cursor. On failure the cursor is put back where it was and -1 is returned.
 */
NVX_COMMON_API int nvx_h1_decode(struct nvx_h1_decoder *decoder, struct nvx_byte_cursor *data);

/* The peer closed the connection: ends a response body that lasts until then. Does nothing otherwise. */
NVX_COMMON_API int nvx_h1_decoder_finish_indeterminate_length_body(struct nvx_h1_decoder *decoder);

NVX_COMMON_API uint64_t nvx_h1_decoder_get_content_length(const struct nvx_h1_decoder *decoder);
NVX_COMMON_API bool nvx_h1_decoder_get_body_headers_ignored(const struct nvx_h1_decoder *decoder);
NVX_COMMON_API enum nvx_http_header_block nvx_h1_decoder_get_header_block(const struct nvx_h1_decoder *decoder);
NVX_COMMON_API int nvx_h1_decoder_get_encoding_flags(const struct nvx_h1_decoder *decoder);
NVX_COMMON_API void nvx_h1_decoder_set_logging_id(struct nvx_h1_decoder *decoder, const void *id);
/* Set by the owner before every decode call: the request was HEAD. */
NVX_COMMON_API void nvx_h1_decoder_set_body_headers_ignored(struct nvx_h1_decoder *decoder, bool body_headers_ignored);
/* Set by the owner before every decode call: the request was CONNECT. */
NVX_COMMON_API void nvx_h1_decoder_set_body_headers_ignored_on_2xx(struct nvx_h1_decoder *decoder, bool ignored);

NVX_EXTERN_C_END

#endif
