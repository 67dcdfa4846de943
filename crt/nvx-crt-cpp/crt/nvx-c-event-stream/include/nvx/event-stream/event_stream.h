/*
 * Declares the calls that build, check, read and print binary event-stream messages, and the types
 * they share. For sending, headers are collected in an array list of name, type and value records,
 * and the list is serialized together with a payload into one message buffer. For receiving, a
 * complete buffer is validated and wrapped or copied, after which accessors pick fields out of it;
 * a callback-driven decoder is declared for input that arrives in pieces. Header values may be
 * owned by the list or borrowed from the caller or a message, so borrowed memory has to outlive
 * the records that point to it.
 */
#ifndef NVX_EVENT_STREAM_EVENT_STREAM_H
#define NVX_EVENT_STREAM_EVENT_STREAM_H

#include <nvx/common/array_list.h>
#include <nvx/common/byte_buf.h>
#include <nvx/common/logging.h>
#include <nvx/io/io.h>

#include <stdio.h>

NVX_EXTERN_C_BEGIN

#define NVX_C_EVENT_STREAM_PACKAGE_ID 4

/* A message: prelude (total length, headers length, prelude CRC), headers, payload, message CRC. */
#define NVX_EVENT_STREAM_PRELUDE_LENGTH 12
#define NVX_EVENT_STREAM_TRAILER_LENGTH 4
#define NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH (NVX_EVENT_STREAM_PRELUDE_LENGTH + NVX_EVENT_STREAM_TRAILER_LENGTH)
#define NVX_EVENT_STREAM_MAX_MESSAGE_SIZE (24 * 1024 * 1024)
#define NVX_EVENT_STREAM_MAX_HEADERS_SIZE NVX_EVENT_STREAM_MAX_MESSAGE_SIZE
#define NVX_EVENT_STREAM_HEADER_NAME_LEN_MAX 255
#define NVX_EVENT_STREAM_HEADER_VALUE_LEN_MAX 32767
/* A header section read from a buffer may hold at most this many headers. */
#define NVX_EVENT_STREAM_MAX_HEADERS_COUNT 1024

enum nvx_event_stream_errors {
    /* The codes follow one another from the start of the package's range, so a code inserted in
       the middle renumbers those after it; add new ones just before the end marker. */
    NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH = NVX_ERROR_ENUM_BEGIN_RANGE(NVX_C_EVENT_STREAM_PACKAGE_ID),
    NVX_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN,
    NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED,
    NVX_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE,
    NVX_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE,
    NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN,
    NVX_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE,
    NVX_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE,
    NVX_ERROR_EVENT_STREAM_RPC_CONNECTION_CLOSED,
    NVX_ERROR_EVENT_STREAM_RPC_PROTOCOL_ERROR,
    NVX_ERROR_EVENT_STREAM_RPC_STREAM_CLOSED,
    NVX_ERROR_EVENT_STREAM_RPC_STREAM_NOT_ACTIVATED,
    NVX_ERROR_EVENT_STREAM_MESSAGE_TOO_MANY_HEADERS,

    NVX_ERROR_EVENT_STREAM_END_RANGE = NVX_ERROR_ENUM_END_RANGE(NVX_C_EVENT_STREAM_PACKAGE_ID),
};

enum nvx_event_stream_log_subject {
    NVX_LS_EVENT_STREAM_GENERAL = NVX_LOG_SUBJECT_BEGIN_RANGE(NVX_C_EVENT_STREAM_PACKAGE_ID),
    NVX_LS_EVENT_STREAM_CHANNEL_HANDLER,
    NVX_LS_EVENT_STREAM_RPC_SERVER,
    NVX_LS_EVENT_STREAM_RPC_CLIENT,
};

/* The numeric values are the type bytes on the wire, 0 to 9, so they can't be reordered. The code
   also compares them by order: up to BOOL_FALSE there are no value bytes, and above UUID a type is
   unknown. */
enum nvx_event_stream_header_value_type {
    NVX_EVENT_STREAM_HEADER_BOOL_TRUE = 0,
    NVX_EVENT_STREAM_HEADER_BOOL_FALSE,
    NVX_EVENT_STREAM_HEADER_BYTE,
    NVX_EVENT_STREAM_HEADER_INT16,
    NVX_EVENT_STREAM_HEADER_INT32,
    NVX_EVENT_STREAM_HEADER_INT64,
    NVX_EVENT_STREAM_HEADER_BYTE_BUF,
    NVX_EVENT_STREAM_HEADER_STRING,
    NVX_EVENT_STREAM_HEADER_TIMESTAMP,
    NVX_EVENT_STREAM_HEADER_UUID,
};

/* One header, held by value in a header list. Copying the struct copies the name and a fixed-size
   value, but for strings and byte buffers just the pointer, so two copies then refer to the same
   bytes. */
struct nvx_event_stream_header_value_pair {
    uint8_t header_name_len;
    /* Not terminated when the name uses the full 255 bytes; read it with header_name_len. */
    char header_name[NVX_EVENT_STREAM_HEADER_NAME_LEN_MAX];
    /* Decides which member of the union below is in use. */
    enum nvx_event_stream_header_value_type header_value_type;
    union {
        /* Byte buffers and strings: the value bytes (owned or borrowed). */
        uint8_t *variable_len_val;
        /* Fixed-size values in wire (big-endian) order; 1 or 0 for booleans. */
        uint8_t static_val[16];
    } header_value;
    /* Number of value bytes, at most 32767 for strings and byte buffers. Headers read from a
       buffer have 0 here for booleans, whose type already says the value. */
    uint16_t header_value_len;
    /* The value was allocated for the header list and is freed with it. */
    int8_t value_owned;
};

/* The prelude fields as plain integers. On the wire they are three big-endian 32-bit numbers in
   this order, 12 bytes, and the CRC covers the first 8 of them. */
struct nvx_event_stream_message_prelude {
    uint32_t total_len;
    uint32_t headers_len;
    uint32_t prelude_crc;
};

struct nvx_event_stream_message {
    /* The allocator the caller passed in. It is set even when the buffer is a view, so it doesn't
       tell who owns the bytes; the allocator inside message_buffer does. */
    struct nvx_allocator *alloc;
    /* The whole message; without an allocator it is a view of the caller's bytes. */
    struct nvx_byte_buf message_buffer;
};

/* Library set-up: once per process, not counted. */
/* NVX_OP_ERR (NVX_ERROR_OOM) when the library could not be set up: a later call tries again. */
NVX_COMMON_API int nvx_event_stream_library_init(struct nvx_allocator *allocator);
/* Since inits aren't counted, the first clean-up shuts the library down for all its users in the
   process; further ones do nothing until the next init. */
NVX_COMMON_API void nvx_event_stream_library_clean_up(void);

/* Header lists: an array list of struct nvx_event_stream_header_value_pair. */
NVX_COMMON_API int nvx_event_stream_headers_list_init(struct nvx_array_list *headers, struct nvx_allocator *allocator);
/* Frees the values the list owns and then the list itself. Borrowed values are left to their
   owner. */
NVX_COMMON_API void nvx_event_stream_headers_list_cleanup(struct nvx_array_list *headers);

/* The forms with a pointer and a length pass on to the cursor forms below. The name is copied into
   the record, so it may go away after the call. A name length of 0 is a broken precondition, not a
   reported error. */
NVX_COMMON_API int nvx_event_stream_add_bool_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int8_t value);
NVX_COMMON_API int nvx_event_stream_add_byte_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int8_t value);
NVX_COMMON_API int nvx_event_stream_add_int16_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int16_t value);
NVX_COMMON_API int nvx_event_stream_add_int32_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int32_t value);
NVX_COMMON_API int nvx_event_stream_add_int64_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int64_t value);
NVX_COMMON_API int nvx_event_stream_add_timestamp_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int64_t value);
/* The value must point to 16 readable bytes; there is no length to check it against. */
NVX_COMMON_API int nvx_event_stream_add_uuid_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, const uint8_t *value);
/* With copy nonzero the list gets its own copy of the value; with 0 it stores the pointer, and the
   value must stay alive and unchanged as long as the list is used. A value longer than 32767 bytes
   raises NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN. */
NVX_COMMON_API int nvx_event_stream_add_string_header(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    const char *value,
    uint16_t value_len,
    int8_t copy);
/* Same rules as for strings; just the type byte differs. */
NVX_COMMON_API int nvx_event_stream_add_bytebuf_header(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    uint8_t *value,
    uint16_t value_len,
    int8_t copy);

/* In the cursor forms a name longer than 255 bytes raises
   NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN, which can't happen with the 8-bit length of
   the forms above. */
NVX_COMMON_API int nvx_event_stream_add_bool_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, bool value);
NVX_COMMON_API int nvx_event_stream_add_byte_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int8_t value);
NVX_COMMON_API int nvx_event_stream_add_int16_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int16_t value);
NVX_COMMON_API int nvx_event_stream_add_int32_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int32_t value);
NVX_COMMON_API int nvx_event_stream_add_int64_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int64_t value);
NVX_COMMON_API int nvx_event_stream_add_timestamp_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int64_t value);
/* The value has to be exactly 16 bytes long, otherwise the call fails and the list is unchanged. */
NVX_COMMON_API int nvx_event_stream_add_uuid_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
/* Has no copy flag: the value is copied, so the caller may release it after the call. */
NVX_COMMON_API int nvx_event_stream_add_string_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
NVX_COMMON_API int nvx_event_stream_add_byte_buf_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
/* Gives the list its own copy of a string or byte-buffer value, whether or not the given record
   owned its value. The caller's record stays as it was. */
NVX_COMMON_API int nvx_event_stream_add_header(
    struct nvx_array_list *headers,
    const struct nvx_event_stream_header_value_pair *header);

/* A header by value that borrows its value. */
NVX_COMMON_API struct nvx_event_stream_header_value_pair nvx_event_stream_create_string_header(
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value);
/* The number is stored inside the record, so unlike a string header it depends on no outside
   memory. */
NVX_COMMON_API struct nvx_event_stream_header_value_pair nvx_event_stream_create_int32_header(
    struct nvx_byte_cursor name,
    int32_t value);

/* A view of the name inside the record, valid while the record stays where it is. */
NVX_COMMON_API struct nvx_byte_buf nvx_event_stream_header_name(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API uint16_t nvx_event_stream_header_value_length(struct nvx_event_stream_header_value_pair *header);
/* The getters do not check the type. */
NVX_COMMON_API int8_t nvx_event_stream_header_value_as_bool(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API int8_t nvx_event_stream_header_value_as_byte(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API int16_t nvx_event_stream_header_value_as_int16(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API int32_t nvx_event_stream_header_value_as_int32(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API int64_t nvx_event_stream_header_value_as_int64(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API int64_t nvx_event_stream_header_value_as_timestamp(struct nvx_event_stream_header_value_pair *header);
/* A view of the value, not a copy. Use it on string or byte-buffer headers; for other types the
   union holds raw value bytes, not a pointer. */
NVX_COMMON_API struct nvx_byte_buf nvx_event_stream_header_value_as_string(struct nvx_event_stream_header_value_pair *header);
NVX_COMMON_API struct nvx_byte_buf nvx_event_stream_header_value_as_bytebuf(struct nvx_event_stream_header_value_pair *header);
/* Points at the 16 bytes inside the record itself, so it must not outlive the record. */
NVX_COMMON_API struct nvx_byte_buf nvx_event_stream_header_value_as_uuid(struct nvx_event_stream_header_value_pair *header);

/* Header sections. */
NVX_COMMON_API uint32_t nvx_event_stream_compute_headers_required_buffer_len(const struct nvx_array_list *headers);
/* Appends to what buf already holds. If it runs out of room the call raises
   NVX_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN, and part of the section may already be in buf. */
NVX_COMMON_API int nvx_event_stream_write_headers_to_buffer_safe(const struct nvx_array_list *headers, struct nvx_byte_buf *buf);
/* Writes into memory of the computed size; the bytes written, or 0 on failure. */
NVX_COMMON_API uint32_t nvx_event_stream_write_headers_to_buffer(const struct nvx_array_list *headers, uint8_t *buffer);
/* Appends the headers of a section; string and byte-buffer values point into the buffer. */
NVX_COMMON_API int nvx_event_stream_read_headers_from_buffer(
    struct nvx_array_list *headers,
    const uint8_t *buffer,
    size_t headers_len);

/* Messages. */
NVX_COMMON_API int nvx_event_stream_message_init(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    const struct nvx_array_list *headers,
    const struct nvx_byte_buf *payload);
/* Checks the bytes and wraps them without copying. */
NVX_COMMON_API int nvx_event_stream_message_from_buffer(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    struct nvx_byte_buf *buffer);
/* Makes the same checks but duplicates the bytes, so the caller's buffer may be released
   afterwards. */
NVX_COMMON_API int nvx_event_stream_message_from_buffer_copy(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    const struct nvx_byte_buf *buffer);
/* Frees the buffer if the message owns it and zeroes the struct, so a second clean-up does nothing
   more. */
NVX_COMMON_API void nvx_event_stream_message_clean_up(struct nvx_event_stream_message *message);
/* The accessors below decode their field from the message bytes at each call and check nothing, so
   they need a message that one of the calls above filled with success. */
NVX_COMMON_API uint32_t nvx_event_stream_message_total_length(const struct nvx_event_stream_message *message);
NVX_COMMON_API uint32_t nvx_event_stream_message_headers_len(const struct nvx_event_stream_message *message);
NVX_COMMON_API uint32_t nvx_event_stream_message_prelude_crc(const struct nvx_event_stream_message *message);
NVX_COMMON_API uint32_t nvx_event_stream_message_message_crc(const struct nvx_event_stream_message *message);
/* Points into the message buffer and is valid until the message is cleaned up. */
NVX_COMMON_API const uint8_t *nvx_event_stream_message_payload(const struct nvx_event_stream_message *message);
NVX_COMMON_API uint32_t nvx_event_stream_message_payload_len(const struct nvx_event_stream_message *message);
NVX_COMMON_API const uint8_t *nvx_event_stream_message_buffer(const struct nvx_event_stream_message *message);
/* Appends to a list that the caller has initialized and has to clean up. String and byte-buffer
   values borrow the message's bytes, so keep the message alive longer than the list. */
NVX_COMMON_API int nvx_event_stream_message_headers(
    const struct nvx_event_stream_message *message,
    struct nvx_array_list *headers);
NVX_COMMON_API int nvx_event_stream_message_to_debug_str(FILE *fd, const struct nvx_event_stream_message *message);

/* The streaming decoder: messages from bytes that arrive in pieces of any size. */
struct nvx_event_stream_streaming_decoder;

/* These typedefs name function types rather than pointers, which is why the fields and parameters
   that use them add a star. */
typedef void(nvx_event_stream_process_on_payload_segment_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_byte_buf *payload,
    int8_t final_segment,
    void *user_data);
typedef void(nvx_event_stream_prelude_received_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_event_stream_message_prelude *prelude,
    void *user_data);
typedef void(nvx_event_stream_header_received_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_event_stream_message_prelude *prelude,
    struct nvx_event_stream_header_value_pair *header,
    void *user_data);
typedef void(nvx_event_stream_on_complete_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    uint32_t message_crc,
    void *user_data);
typedef void(nvx_event_stream_on_error_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_event_stream_message_prelude *prelude,
    int error_code,
    const char *message,
    void *user_data);

/* The decoder's state field points to a function of this type, so a change of parsing step is a
   change of that pointer. */
typedef int(nvx_event_stream_state_fn)(
    struct nvx_event_stream_streaming_decoder *decoder,
    const uint8_t *data,
    size_t len,
    size_t *processed);

struct nvx_event_stream_streaming_decoder_options {
    nvx_event_stream_process_on_payload_segment_fn *on_payload_segment;
    nvx_event_stream_prelude_received_fn *on_prelude;
    nvx_event_stream_header_received_fn *on_header;
    nvx_event_stream_on_complete_fn *on_complete;
    nvx_event_stream_on_error_fn *on_error;
    /* Handed to the callbacks as their last argument. */
    void *user_data;
};

/* Defined in full so that callers can embed it or put it on the stack. Parsing progress is part of
   the struct, so the pieces of one stream must go through the same decoder. */
struct nvx_event_stream_streaming_decoder {
    struct nvx_allocator *alloc;
    /* Has room for exactly one prelude of 12 bytes. */
    uint8_t working_buffer[NVX_EVENT_STREAM_PRELUDE_LENGTH];
    uint64_t message_pos;
    uint32_t running_crc;
    size_t current_header_name_offset;
    size_t current_header_value_offset;
    struct nvx_event_stream_header_value_pair current_header;
    struct nvx_event_stream_message_prelude prelude;
    nvx_event_stream_state_fn *state;
    nvx_event_stream_process_on_payload_segment_fn *on_payload;
    nvx_event_stream_prelude_received_fn *on_prelude;
    nvx_event_stream_header_received_fn *on_header;
    nvx_event_stream_on_complete_fn *on_complete;
    nvx_event_stream_on_error_fn *on_error;
    void *user_context;
};

NVX_COMMON_API void nvx_event_stream_streaming_decoder_init_from_options(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_allocator *allocator,
    const struct nvx_event_stream_streaming_decoder_options *options);
/* Takes no completion callback; to set on_complete, use the options form above. */
NVX_COMMON_API void nvx_event_stream_streaming_decoder_init(
    struct nvx_event_stream_streaming_decoder *decoder,
    struct nvx_allocator *alloc,
    nvx_event_stream_process_on_payload_segment_fn *on_payload_segment,
    nvx_event_stream_prelude_received_fn *on_prelude,
    nvx_event_stream_header_received_fn *on_header,
    nvx_event_stream_on_error_fn *on_error,
    void *user_data);
NVX_COMMON_API void nvx_event_stream_streaming_decoder_clean_up(struct nvx_event_stream_streaming_decoder *decoder);
/* Feeds bytes; 0 when all were consumed, -1 with the error raised after a failure. */
NVX_COMMON_API int nvx_event_stream_streaming_decoder_pump(
    struct nvx_event_stream_streaming_decoder *decoder,
    const struct nvx_byte_buf *data);

NVX_EXTERN_C_END

#endif
