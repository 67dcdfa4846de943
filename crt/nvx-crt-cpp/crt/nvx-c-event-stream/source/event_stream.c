/*
 * Builds, validates, reads and prints event-stream messages, whose numbers are big-endian on the
 * wire. The header-adding calls end in s_append_header, which stores a record in an array list;
 * nvx_event_stream_message_init serializes such a list and a payload into one buffer and adds both
 * CRCs. In the other direction s_check_message_bytes vets a complete buffer before a message wraps
 * or copies it, and the accessors then rely on those checks and read straight from the bytes.
 * Headers parsed out of a buffer borrow their string and byte-buffer values from it, so the buffer
 * has to outlive the list.
 */
#include <nvx/event-stream/event_stream.h>

#include "event_stream_private.h"

#include <nvx/checksums/crc.h>
#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/encoding.h>

#include <inttypes.h>
#include <string.h>

#define NVX_DEFINE_ERROR_INFO_EVENT_STREAM(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "libnvx-c-event-stream")

/* The entries stand in the same order as the codes in enum nvx_event_stream_errors; put a new code
   at the same place in both. */
static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH, "Buffer length mismatch"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(NVX_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN, "insufficient buffer length"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED,
        "a field for the message was too large"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(NVX_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE, "prelude checksum was incorrect"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(NVX_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE, "message checksum was incorrect"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN,
        "message headers length was incorrect"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE,
        "An unknown header type was encountered"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_MESSAGE_PARSER_ILLEGAL_STATE,
        "message parser encountered an illegal state"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_RPC_CONNECTION_CLOSED,
        "event stream rpc connection has been closed"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_RPC_PROTOCOL_ERROR,
        "event stream rpc connection has encountered a protocol error"),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_RPC_STREAM_CLOSED,
        "event stream rpc connection stream is closed."),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_RPC_STREAM_NOT_ACTIVATED,
        "event stream rpc stream continuation was not successfully activated before use. Call "
        "nvx_event_stream_rpc_client_continuation_activate() before using a stream continuation token."),
    NVX_DEFINE_ERROR_INFO_EVENT_STREAM(
        NVX_ERROR_EVENT_STREAM_MESSAGE_TOO_MANY_HEADERS,
        "message contained too many headers"),
};

static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_EVENT_STREAM_GENERAL,
        "event-stream-general",
        "Subject for nvx-c-event-stream logging that defies categorization."),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_EVENT_STREAM_CHANNEL_HANDLER,
        "event-stream-channel-handler",
        "Subject for event-stream channel handler related logging."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_EVENT_STREAM_RPC_SERVER, "event-stream-rpc-server", "Subject for event-stream rpc server."),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_EVENT_STREAM_RPC_CLIENT, "event-stream-rpc-client", "Subject for event-stream rpc client."),
};

static struct nvx_log_subject_info_list s_log_subject_list = {
    .subject_list = s_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_log_subject_infos),
};

/* The one guard for init and clean-up. It is a flag and not a count, so a single clean-up undoes
   however many inits came before it. */
static bool s_library_initialized = false;

int nvx_event_stream_library_init(struct nvx_allocator *allocator) {
    if (s_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* Set before the io library starts and taken back if that fails, so the next call tries again
       instead of reporting success. */
    s_library_initialized = true;
    if (nvx_io_library_init(allocator)) {
        s_library_initialized = false;
        return NVX_OP_ERR;
    }
    /* The lists are handed over by address; they and their tables are static, so they stay valid
       for the life of the process. */
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_log_subject_list);
    return NVX_OP_SUCCESS;
}

void nvx_event_stream_library_clean_up(void) {
    if (!s_library_initialized) {
        return;
    }
    /* Clearing the flag lets a later init set everything up again. */
    s_library_initialized = false;
    nvx_unregister_error_info(&s_error_list);
    nvx_io_library_clean_up();
}

/* ---- header lists ---- */

int nvx_event_stream_headers_list_init(struct nvx_array_list *headers, struct nvx_allocator *allocator) {
    NVX_FATAL_PRECONDITION(headers);
    NVX_FATAL_PRECONDITION(allocator);
    /* Starts with room for 4 headers and grows as more are pushed. Growing can move the records,
       so don't keep a pointer to one across an add. */
    return nvx_array_list_init_dynamic(headers, allocator, 4, sizeof(struct nvx_event_stream_header_value_pair));
}

void nvx_event_stream_headers_list_cleanup(struct nvx_array_list *headers) {
    NVX_FATAL_PRECONDITION(headers);
    if (!nvx_array_list_is_valid(headers)) {
        return;
    }
    size_t count = nvx_array_list_length(headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_event_stream_header_value_pair *header = NULL;
        nvx_array_list_get_at_ptr(headers, (void **)&header, i);
        /* A borrowed value belongs to the caller or to a message buffer, and releasing it here
           would free memory this list did not allocate. */
        if (header->value_owned) {
            /* s_append_header took the value from this same allocator, so the list's allocator
               must not change in between. */
            nvx_mem_release(headers->alloc, header->header_value.variable_len_val);
        }
    }
    nvx_array_list_clean_up(headers);
}

/* Appends a copy of the header; a variable value is copied when asked. A failed append frees the copy. */
static int s_append_header(
    struct nvx_array_list *headers,
    const struct nvx_event_stream_header_value_pair *header,
    bool copy_value) {
    struct nvx_event_stream_header_value_pair stored = *header;
    /* The given record may own its value through another list. Carrying the flag over would make
       both lists free the same memory. */
    stored.value_owned = 0;
    /* An empty value is not allocated: the record keeps the given pointer unowned, and its length
       of 0 keeps the writer from following it. */
    if (copy_value && nvx_event_stream_type_is_variable_length(header->header_value_type) && header->header_value_len > 0) {
        stored.header_value.variable_len_val = nvx_mem_acquire(headers->alloc, header->header_value_len);
        if (!stored.header_value.variable_len_val) {
            return NVX_OP_ERR;
        }
        memcpy(stored.header_value.variable_len_val, header->header_value.variable_len_val, header->header_value_len);
        stored.value_owned = 1;
    }
    if (nvx_array_list_push_back(headers, &stored)) {
        if (stored.value_owned) {
            nvx_mem_release(headers->alloc, stored.header_value.variable_len_val);
        }
        return NVX_OP_ERR;
    }
    return NVX_OP_SUCCESS;
}

/* Fills in the parts shared by the headers added by name: the name, the type and the default value
   length. An empty name breaks the precondition, while one over 255 bytes is an ordinary error
   that leaves the record untouched. */
static int s_start_header(
    struct nvx_event_stream_header_value_pair *header,
    struct nvx_byte_cursor name,
    enum nvx_event_stream_header_value_type type) {
    NVX_FATAL_PRECONDITION(name.len > 0 && name.ptr);
    if (name.len > NVX_EVENT_STREAM_HEADER_NAME_LEN_MAX) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    /* Clears the rest of the name array and the value too, so no indeterminate stack bytes end up
       in the list. */
    memset(header, 0, sizeof(*header));
    header->header_name_len = (uint8_t)name.len;
    memcpy(header->header_name, name.ptr, name.len);
    header->header_value_type = type;
    /* For strings and byte buffers s_add_variable replaces this length with that of the actual
       value. */
    header->header_value_len = nvx_event_stream_fixed_value_len(type);
    return NVX_OP_SUCCESS;
}

static int s_add_fixed(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    enum nvx_event_stream_header_value_type type,
    uint64_t value) {
    NVX_FATAL_PRECONDITION(headers);
    struct nvx_event_stream_header_value_pair header;
    if (s_start_header(&header, name, type)) {
        return NVX_OP_ERR;
    }
    /* Big-endian, in the low bytes of the value's width. */
    for (uint16_t i = 0; i < header.header_value_len; ++i) {
        /* The most significant byte comes first: for a width of 2 and the value 0x1234 the shifts
           are 8 and 0, which store 0x12 and then 0x34. */
        header.header_value.static_val[i] = (uint8_t)(value >> (8 * (header.header_value_len - 1 - i)));
    }
    return s_append_header(headers, &header, false);
}

static int s_add_variable(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    enum nvx_event_stream_header_value_type type,
    struct nvx_byte_cursor value,
    bool copy) {
    NVX_FATAL_PRECONDITION(headers);
    /* Tested on the full size_t before it is narrowed to 16 bits below; without this a length of
       65541 would be stored as 5. */
    if (value.len > NVX_EVENT_STREAM_HEADER_VALUE_LEN_MAX) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    struct nvx_event_stream_header_value_pair header;
    if (s_start_header(&header, name, type)) {
        return NVX_OP_ERR;
    }
    header.header_value_len = (uint16_t)value.len;
    /* Just borrowed at this point; s_append_header swaps in an allocated copy when copy is set. */
    header.header_value.variable_len_val = value.ptr;
    return s_append_header(headers, &header, copy);
}

int nvx_event_stream_add_bool_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, bool value) {
    NVX_FATAL_PRECONDITION(headers);
    struct nvx_event_stream_header_value_pair header;
    /* The type itself carries the truth value, so the two booleans differ in their type byte and
       no value bytes are written for them. */
    if (s_start_header(
            &header, name, value ? NVX_EVENT_STREAM_HEADER_BOOL_TRUE : NVX_EVENT_STREAM_HEADER_BOOL_FALSE)) {
        return NVX_OP_ERR;
    }
    header.header_value.static_val[0] = value ? 1 : 0;
    return s_append_header(headers, &header, false);
}

int nvx_event_stream_add_byte_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int8_t value) {
    /* Casting through the unsigned type of the same width keeps the bit pattern and avoids sign
       extension: -1 arrives as 0xFF. The 16- and 32-bit forms do the same. */
    return s_add_fixed(headers, name, NVX_EVENT_STREAM_HEADER_BYTE, (uint64_t)(uint8_t)value);
}

int nvx_event_stream_add_int16_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int16_t value) {
    return s_add_fixed(headers, name, NVX_EVENT_STREAM_HEADER_INT16, (uint64_t)(uint16_t)value);
}

int nvx_event_stream_add_int32_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int32_t value) {
    return s_add_fixed(headers, name, NVX_EVENT_STREAM_HEADER_INT32, (uint64_t)(uint32_t)value);
}

int nvx_event_stream_add_int64_header_by_cursor(struct nvx_array_list *headers, struct nvx_byte_cursor name, int64_t value) {
    return s_add_fixed(headers, name, NVX_EVENT_STREAM_HEADER_INT64, (uint64_t)value);
}

int nvx_event_stream_add_timestamp_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    int64_t value) {
    /* Stored like a 64-bit integer; the type alone sets it apart, and no unit is checked or
       converted here. */
    return s_add_fixed(headers, name, NVX_EVENT_STREAM_HEADER_TIMESTAMP, (uint64_t)value);
}

int nvx_event_stream_add_uuid_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    NVX_FATAL_PRECONDITION(headers);
    /* The copy below reads 16 bytes whatever the cursor says, so a shorter value would be read
       past its end and a longer one cut. */
    if (value.len != 16) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    struct nvx_event_stream_header_value_pair header;
    if (s_start_header(&header, name, NVX_EVENT_STREAM_HEADER_UUID)) {
        return NVX_OP_ERR;
    }
    memcpy(header.header_value.static_val, value.ptr, 16);
    return s_append_header(headers, &header, false);
}

int nvx_event_stream_add_string_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    /* Passing true makes the list own the value, so cleaning up the list releases it. */
    return s_add_variable(headers, name, NVX_EVENT_STREAM_HEADER_STRING, value, true);
}

int nvx_event_stream_add_byte_buf_header_by_cursor(
    struct nvx_array_list *headers,
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    return s_add_variable(headers, name, NVX_EVENT_STREAM_HEADER_BYTE_BUF, value, true);
}

/* Lets the pointer forms below share the cursor forms and their checks. */
static struct nvx_byte_cursor s_name(const char *name, uint8_t name_len) {
    return nvx_byte_cursor_from_array(name, name_len);
}

int nvx_event_stream_add_bool_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int8_t value) {
    /* A nonzero value counts as true, so 2 is stored as 1 with type BOOL_TRUE. */
    return nvx_event_stream_add_bool_header_by_cursor(headers, s_name(name, name_len), value != 0);
}

int nvx_event_stream_add_byte_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int8_t value) {
    return nvx_event_stream_add_byte_header_by_cursor(headers, s_name(name, name_len), value);
}

int nvx_event_stream_add_int16_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int16_t value) {
    return nvx_event_stream_add_int16_header_by_cursor(headers, s_name(name, name_len), value);
}

int nvx_event_stream_add_int32_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int32_t value) {
    return nvx_event_stream_add_int32_header_by_cursor(headers, s_name(name, name_len), value);
}

int nvx_event_stream_add_int64_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, int64_t value) {
    return nvx_event_stream_add_int64_header_by_cursor(headers, s_name(name, name_len), value);
}

int nvx_event_stream_add_timestamp_header(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    int64_t value) {
    return nvx_event_stream_add_timestamp_header_by_cursor(headers, s_name(name, name_len), value);
}

int nvx_event_stream_add_uuid_header(struct nvx_array_list *headers, const char *name, uint8_t name_len, const uint8_t *value) {
    /* The length is fixed here, so the check for 16 in the cursor form can't catch a shorter
       array; the caller has to guarantee it. */
    return nvx_event_stream_add_uuid_header_by_cursor(headers, s_name(name, name_len), nvx_byte_cursor_from_array(value, 16));
}

static int s_add_variable_by_pointer(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    enum nvx_event_stream_header_value_type type,
    const void *value,
    uint16_t value_len,
    int8_t copy) {
    /* The top bit set means 32768 or more, beyond the limit of 32767: 0x7FFF passes and 0x8000 is
       refused. */
    if (value_len & 0x8000) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    /* The copy flag is converted to bool here, so any nonzero number asks for a copy. */
    return s_add_variable(headers, s_name(name, name_len), type, nvx_byte_cursor_from_array(value, value_len), copy);
}

int nvx_event_stream_add_string_header(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    const char *value,
    uint16_t value_len,
    int8_t copy) {
    return s_add_variable_by_pointer(headers, name, name_len, NVX_EVENT_STREAM_HEADER_STRING, value, value_len, copy);
}

int nvx_event_stream_add_bytebuf_header(
    struct nvx_array_list *headers,
    const char *name,
    uint8_t name_len,
    uint8_t *value,
    uint16_t value_len,
    int8_t copy) {
    return s_add_variable_by_pointer(headers, name, name_len, NVX_EVENT_STREAM_HEADER_BYTE_BUF, value, value_len, copy);
}

int nvx_event_stream_add_header(struct nvx_array_list *headers, const struct nvx_event_stream_header_value_pair *header) {
    NVX_FATAL_PRECONDITION(headers);
    NVX_FATAL_PRECONDITION(header);
    /* Asking for a copy makes the list independent of the given record, for example one from
       nvx_event_stream_create_string_header that borrows its value. Fixed-size values are copied
       with the struct and need no allocation. */
    return s_append_header(headers, header, true);
}

struct nvx_event_stream_header_value_pair nvx_event_stream_create_string_header(
    struct nvx_byte_cursor name,
    struct nvx_byte_cursor value) {
    /* The record is returned by value, so there is no way to report an error: lengths that are too
       big stop the program here instead of being cut by the casts below. */
    NVX_FATAL_ASSERT_TEXT_(name.len <= NVX_EVENT_STREAM_HEADER_NAME_LEN_MAX, "name.len <= (255)");
    NVX_FATAL_ASSERT_TEXT_(value.len <= NVX_EVENT_STREAM_HEADER_VALUE_LEN_MAX, "value.len <= (32767)");
    struct nvx_event_stream_header_value_pair header = {
        .header_name_len = (uint8_t)name.len,
        .header_value_type = NVX_EVENT_STREAM_HEADER_STRING,
        .header_value.variable_len_val = value.ptr,
        .header_value_len = (uint16_t)value.len,
        .value_owned = 0,
    };
    /* An empty name is accepted here, and its pointer may be null, which memcpy must not be given. */
    if (name.len > 0) {
        memcpy(header.header_name, name.ptr, name.len);
    }
    return header;
}

struct nvx_event_stream_header_value_pair nvx_event_stream_create_int32_header(struct nvx_byte_cursor name, int32_t value) {
    NVX_FATAL_ASSERT_TEXT_(name.len <= NVX_EVENT_STREAM_HEADER_NAME_LEN_MAX, "name.len <= (255)");
    struct nvx_event_stream_header_value_pair header = {
        .header_name_len = (uint8_t)name.len,
        .header_value_type = NVX_EVENT_STREAM_HEADER_INT32,
        .header_value_len = 4,
        .value_owned = 0,
    };
    if (name.len > 0) {
        memcpy(header.header_name, name.ptr, name.len);
    }
    /* Shifting the unsigned form avoids right shifts of negative numbers. The shifts 24, 16, 8 and
       0 turn 0x01020304 into the bytes 01 02 03 04. */
    uint32_t bits = (uint32_t)value;
    for (int i = 0; i < 4; ++i) {
        header.header_value.static_val[i] = (uint8_t)(bits >> (24 - 8 * i));
    }
    return header;
}

struct nvx_byte_buf nvx_event_stream_header_name(struct nvx_event_stream_header_value_pair *header) {
    /* Wraps the array inside the record without copying, so changing or moving the record changes
       what the result shows. */
    return nvx_byte_buf_from_array(header->header_name, header->header_name_len);
}

uint16_t nvx_event_stream_header_value_length(struct nvx_event_stream_header_value_pair *header) {
    return header->header_value_len;
}

/* Joins up to 8 big-endian bytes into a number: 0x12 and 0x34 give 0x12 << 8 | 0x34 = 0x1234. The
   header getters and the message accessors both depend on it, and it needs no alignment of the
   input. */
static uint64_t s_read_be(const uint8_t *bytes, size_t len) {
    uint64_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

int8_t nvx_event_stream_header_value_as_bool(struct nvx_event_stream_header_value_pair *header) {
    /* Looks at the type and not at the stored byte, so a header of a type other than BOOL_TRUE
       gives 0, whatever its value. */
    return header->header_value_type == NVX_EVENT_STREAM_HEADER_BOOL_TRUE ? 1 : 0;
}

int8_t nvx_event_stream_header_value_as_byte(struct nvx_event_stream_header_value_pair *header) {
    return (int8_t)header->header_value.static_val[0];
}

int16_t nvx_event_stream_header_value_as_int16(struct nvx_event_stream_header_value_pair *header) {
    /* Narrowing to the unsigned type first and then changing the sign brings negative numbers
       back: the bytes FF FE are 0xFFFE and become -2. */
    return (int16_t)(uint16_t)s_read_be(header->header_value.static_val, 2);
}

int32_t nvx_event_stream_header_value_as_int32(struct nvx_event_stream_header_value_pair *header) {
    return (int32_t)(uint32_t)s_read_be(header->header_value.static_val, 4);
}

int64_t nvx_event_stream_header_value_as_int64(struct nvx_event_stream_header_value_pair *header) {
    return (int64_t)s_read_be(header->header_value.static_val, 8);
}

int64_t nvx_event_stream_header_value_as_timestamp(struct nvx_event_stream_header_value_pair *header) {
    return nvx_event_stream_header_value_as_int64(header);
}

struct nvx_byte_buf nvx_event_stream_header_value_as_string(struct nvx_event_stream_header_value_pair *header) {
    /* Reads the pointer member of the union, so the header must be a string or byte buffer; with a
       fixed-size type the value bytes would be taken for an address. */
    return nvx_byte_buf_from_array(header->header_value.variable_len_val, header->header_value_len);
}

struct nvx_byte_buf nvx_event_stream_header_value_as_bytebuf(struct nvx_event_stream_header_value_pair *header) {
    /* Both types store a pointer and a length in the same way, so one reader serves both. */
    return nvx_event_stream_header_value_as_string(header);
}

struct nvx_byte_buf nvx_event_stream_header_value_as_uuid(struct nvx_event_stream_header_value_pair *header) {
    return nvx_byte_buf_from_array(header->header_value.static_val, 16);
}

/* ---- header sections ---- */

static const struct nvx_event_stream_header_value_pair *s_header_at(const struct nvx_array_list *headers, size_t i) {
    void *item = NULL;
    /* The callers use the result without a null test, so i has to stay below the length of the
       list. */
    nvx_array_list_get_at_ptr(headers, &item, i);
    return item;
}

uint32_t nvx_event_stream_compute_headers_required_buffer_len(const struct nvx_array_list *headers) {
    /* A null list counts as empty, so messages without headers need no list. */
    if (!headers || !nvx_array_list_length(headers)) {
        return 0;
    }
    size_t total = 0;
    size_t count = nvx_array_list_length(headers);
    for (size_t i = 0; i < count; ++i) {
        const struct nvx_event_stream_header_value_pair *header = s_header_at(headers, i);
        /* One byte for the name length and one for the type. A string header with a 3-byte name
           and a 5-byte value takes 2 + 3 + 2 + 5 = 12 bytes, and an int32 header with a 1-byte
           name takes 2 + 1 + 4 = 7. */
        size_t len = 2 + (size_t)header->header_name_len;
        if (nvx_event_stream_type_is_variable_length(header->header_value_type)) {
            len += 2;
        }
        /* Both booleans are left out, since their type byte is their value. This must match what
           the writer below emits, or the computed size would be wrong. */
        if (header->header_value_type > NVX_EVENT_STREAM_HEADER_BOOL_FALSE) {
            len += header->header_value_len;
        }
        total += len;
        /* Tested after each header, so the cast at the end can't silently cut the total. */
        NVX_FATAL_ASSERT_TEXT_(total <= UINT32_MAX, "header section length overflow");
    }
    return (uint32_t)total;
}

/* Writes each header as name length, name, type and then the value: a 16-bit length and bytes for
   variable types, bare bytes for fixed ones, nothing for booleans. The reader below expects
   exactly this order. */
int nvx_event_stream_write_headers_to_buffer_safe(const struct nvx_array_list *headers, struct nvx_byte_buf *buf) {
    NVX_FATAL_PRECONDITION(buf);
    if (!headers || !nvx_array_list_length(headers)) {
        return NVX_OP_SUCCESS;
    }
    size_t count = nvx_array_list_length(headers);
    for (size_t i = 0; i < count; ++i) {
        const struct nvx_event_stream_header_value_pair *header = s_header_at(headers, i);
        /* A type outside the enum is a programming error here and stops the program; a reader
           could not tell how long its value is. */
        NVX_FATAL_ASSERT_TEXT_(header->header_value_type <= NVX_EVENT_STREAM_HEADER_UUID, "known header type");
        /* The chain stops at the first write that fails, but the bytes written before it stay in
           buf, so its content is unusable after an error. */
        bool ok = nvx_byte_buf_write_u8(buf, header->header_name_len) &&
                  nvx_byte_buf_write(buf, (const uint8_t *)header->header_name, header->header_name_len) &&
                  nvx_byte_buf_write_u8(buf, (uint8_t)header->header_value_type);
        if (ok && nvx_event_stream_type_is_variable_length(header->header_value_type)) {
            /* An empty value still gets its length field of 0; its pointer may be null, so no
               bytes are written from it. */
            ok = nvx_byte_buf_write_be16(buf, header->header_value_len) &&
                 (header->header_value_len == 0 ||
                  nvx_byte_buf_write(buf, header->header_value.variable_len_val, header->header_value_len));
        } else if (ok && header->header_value_type > NVX_EVENT_STREAM_HEADER_BOOL_FALSE) {
            /* Already in wire order since the header was made, so it is copied as it is. */
            ok = nvx_byte_buf_write(buf, header->header_value.static_val, header->header_value_len);
        }
        if (!ok) {
            return nvx_raise_error(NVX_ERROR_EVENT_STREAM_INSUFFICIENT_BUFFER_LEN);
        }
    }
    return NVX_OP_SUCCESS;
}

uint32_t nvx_event_stream_write_headers_to_buffer(const struct nvx_array_list *headers, uint8_t *buffer) {
    /* The real size of the caller's memory isn't passed in, so it must be at least this computed
       length. */
    uint32_t len = nvx_event_stream_compute_headers_required_buffer_len(headers);
    struct nvx_byte_buf buf = nvx_byte_buf_from_empty_array(buffer, len);
    if (nvx_event_stream_write_headers_to_buffer_safe(headers, &buf)) {
        /* An empty list gives 0 as well, so the result alone doesn't tell failure from nothing to
           write. */
        return 0;
    }
    return (uint32_t)buf.len;
}

/* Parses until the section is used up, so headers_len must end exactly at the end of a header. On
   an error the headers read before it stay in the list, and the caller still has to clean the list
   up. */
int nvx_event_stream_read_headers_from_buffer(struct nvx_array_list *headers, const uint8_t *buffer, size_t headers_len) {
    NVX_FATAL_PRECONDITION(headers);
    if (headers_len > NVX_EVENT_STREAM_MAX_HEADERS_SIZE) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED);
    }
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_array(buffer, headers_len);
    size_t read_count = 0;
    while (cursor.len > 0) {
        /* Counts the headers of this call, not those already in the list. As bytes must remain for
           the test to be reached, a section of exactly 1024 headers passes and a 1025th fails. */
        if (read_count == NVX_EVENT_STREAM_MAX_HEADERS_COUNT) {
            return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_TOO_MANY_HEADERS);
        }
        struct nvx_event_stream_header_value_pair header;
        /* Leaves value_owned at 0 and clears the bytes that the reads below don't fill. */
        memset(&header, 0, sizeof(header));
        uint8_t type = 0;
        /* The reads run left to right as the fields lie on the wire. A name of length 0 is
           accepted here, although the calls that add a header by name refuse it. */
        if (!nvx_byte_cursor_read_u8(&cursor, &header.header_name_len) ||
            !nvx_byte_cursor_read(&cursor, header.header_name, header.header_name_len) ||
            !nvx_byte_cursor_read_u8(&cursor, &type)) {
            return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
        }
        if (type > NVX_EVENT_STREAM_HEADER_UUID) {
            /* Its value's length is unknown, so nothing after it can be read. */
            return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_UNKNOWN_HEADER_TYPE);
        }
        header.header_value_type = (enum nvx_event_stream_header_value_type)type;
        if (nvx_event_stream_type_is_variable_length(header.header_value_type)) {
            uint16_t value_len = 0;
            if (!nvx_byte_cursor_read_be16(&cursor, &value_len)) {
                return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
            }
            /* Keeps the limit of 32767 that also applies when a header is added, so what is read
               here can be written again. */
            if (value_len & 0x8000) {
                return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
            }
            if (cursor.len < value_len) {
                return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
            }
            header.header_value_len = value_len;
            /* Points into the input rather than at a copy, so the buffer must stay in place while
               the list is in use. */
            header.header_value.variable_len_val = nvx_byte_cursor_advance(&cursor, value_len).ptr;
        } else if (header.header_value_type <= NVX_EVENT_STREAM_HEADER_BOOL_FALSE) {
            /* No value bytes follow a boolean, so its length stays 0 and the stored byte is
               derived from the type. */
            header.header_value.static_val[0] = header.header_value_type == NVX_EVENT_STREAM_HEADER_BOOL_TRUE;
        } else {
            /* The bytes are kept in wire order; the getters turn them into numbers when asked. */
            header.header_value_len = nvx_event_stream_fixed_value_len(type);
            if (!nvx_byte_cursor_read(&cursor, header.header_value.static_val, header.header_value_len)) {
                return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
            }
        }
        /* Passing false keeps the value borrowed, so cleaning up the list won't free bytes of the
           input. */
        if (s_append_header(headers, &header, false)) {
            return NVX_OP_ERR;
        }
        ++read_count;
    }
    return NVX_OP_SUCCESS;
}

/* ---- messages ---- */

static uint32_t s_crc32(const uint8_t *bytes, size_t len, uint32_t previous) {
    /* Passing the checksum of the preceding bytes as previous continues it, so two calls over
       adjacent pieces give the same result as one over both. */
    return nvx_checksums_crc32_ex(bytes, len, previous);
}

/* Serializes headers and payload into a newly allocated buffer that the message then owns. A null
   or empty list and a null payload are allowed and give a message of 16 bytes. The size checks
   come before the message is touched, so when they fail it keeps its old content. */
int nvx_event_stream_message_init(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    const struct nvx_array_list *headers,
    const struct nvx_byte_buf *payload) {
    NVX_FATAL_PRECONDITION(message);
    NVX_FATAL_PRECONDITION(alloc);
    uint32_t headers_length = nvx_event_stream_compute_headers_required_buffer_len(headers);
    if (headers_length > NVX_EVENT_STREAM_MAX_HEADERS_SIZE) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED);
    }
    size_t payload_len = payload ? payload->len : 0;
    /* A header section of 12 bytes and a payload of 5 make 5 + 12 + 16 = 33. */
    uint32_t total_length = (uint32_t)payload_len + headers_length + NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH;
    /* The sum is 32 bits wide and can wrap: a payload of 0xFFFFFFFF bytes without headers gives
       15, which is below payload_len. A 64-bit payload length cut by the cast is caught by the
       same comparison. */
    if (total_length < headers_length || payload_len > total_length) {
        return nvx_raise_error(NVX_ERROR_OVERFLOW_DETECTED);
    }
    if (total_length > NVX_EVENT_STREAM_MAX_MESSAGE_SIZE) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED);
    }

    message->alloc = alloc;
    /* Sized for the finished message, so the fields below fit exactly and the buffer needn't grow. */
    nvx_byte_buf_init(&message->message_buffer, alloc, total_length);
    struct nvx_byte_buf *buf = &message->message_buffer;
    nvx_byte_buf_write_be32(buf, total_length);
    nvx_byte_buf_write_be32(buf, headers_length);
    /* Covers the two length fields, so a receiver can verify them before it trusts either one. */
    uint32_t prelude_crc = s_crc32(buf->buffer, 8, 0);
    nvx_byte_buf_write_be32(buf, prelude_crc);
    if (headers_length > 0 && nvx_event_stream_write_headers_to_buffer_safe(headers, buf)) {
        /* Releases the half-built buffer, so after an error the caller has nothing to free. */
        nvx_byte_buf_clean_up(buf);
        return NVX_OP_ERR;
    }
    if (payload_len > 0) {
        nvx_byte_buf_write(buf, payload->buffer, payload_len);
    }
    /* Goes on from the prelude CRC at byte 8, so the result covers everything before the trailer,
       including the stored prelude CRC itself. */
    uint32_t message_crc = s_crc32(buf->buffer + 8, buf->len - 8, prelude_crc);
    nvx_byte_buf_write_be32(buf, message_crc);
    return NVX_OP_SUCCESS;
}

/* Accepts a buffer that holds exactly one message with valid lengths and checksums. The accessors
   do no checks of their own and depend on this. The content of the header section isn't parsed
   here, so reading the headers can still fail later. */
static int s_check_message_bytes(const struct nvx_byte_buf *buffer) {
    /* Has to come first: the fixed offsets below would otherwise read past a short buffer, and the
       subtractions from total_length would wrap. */
    if (buffer->len < NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
    }
    uint32_t total_length = (uint32_t)s_read_be(buffer->buffer, 4);
    /* Refuses a cut-off message as well as one with extra bytes after it. */
    if (total_length != buffer->len) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_BUFFER_LENGTH_MISMATCH);
    }
    if (total_length > NVX_EVENT_STREAM_MAX_MESSAGE_SIZE) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_FIELD_SIZE_EXCEEDED);
    }
    uint32_t prelude_crc = (uint32_t)s_read_be(buffer->buffer + 8, 4);
    uint32_t running_crc = s_crc32(buffer->buffer, 8, 0);
    /* Checking the 8 length bytes first gives a broken prelude its own error and avoids running
       the CRC over the whole message. */
    if (running_crc != prelude_crc) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_PRELUDE_CHECKSUM_FAILURE);
    }
    /* From byte 8 up to the trailer: with a total of 33 that is 21 bytes, 8 to 28, and the stored
       CRC starts at 29. */
    running_crc = s_crc32(buffer->buffer + 8, total_length - 12, running_crc);
    if (running_crc != (uint32_t)s_read_be(buffer->buffer + total_length - 4, 4)) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_CHECKSUM_FAILURE);
    }
    uint32_t headers_length = (uint32_t)s_read_be(buffer->buffer + 4, 4);
    /* Prelude and trailer take 16 bytes, so a total of 33 leaves at most 17 for headers. This
       keeps the payload length, computed later by subtraction, from wrapping below zero. */
    if (headers_length > total_length - NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH) {
        return nvx_raise_error(NVX_ERROR_EVENT_STREAM_MESSAGE_INVALID_HEADERS_LEN);
    }
    return NVX_OP_SUCCESS;
}

int nvx_event_stream_message_from_buffer(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    struct nvx_byte_buf *buffer) {
    NVX_FATAL_PRECONDITION(message);
    NVX_FATAL_PRECONDITION(buffer);
    /* Cleared before the checks, so a message that is refused can still be passed to the clean-up.
       For the same reason buffer must not be the message's own message_buffer. */
    memset(message, 0, sizeof(*message));
    if (s_check_message_bytes(buffer)) {
        return NVX_OP_ERR;
    }
    message->alloc = alloc;
    /* A view of the caller's memory: the buffer has to stay alive and unchanged until the message
       is no longer used. */
    message->message_buffer = nvx_byte_buf_from_array(buffer->buffer, buffer->len);
    return NVX_OP_SUCCESS;
}

int nvx_event_stream_message_from_buffer_copy(
    struct nvx_event_stream_message *message,
    struct nvx_allocator *alloc,
    const struct nvx_byte_buf *buffer) {
    NVX_FATAL_PRECONDITION(message);
    NVX_FATAL_PRECONDITION(alloc);
    NVX_FATAL_PRECONDITION(buffer);
    memset(message, 0, sizeof(*message));
    /* Checked on the original, so bad input is turned away before memory is allocated. */
    if (s_check_message_bytes(buffer)) {
        return NVX_OP_ERR;
    }
    message->alloc = alloc;
    return nvx_byte_buf_init_copy(&message->message_buffer, alloc, buffer);
}

void nvx_event_stream_message_clean_up(struct nvx_event_stream_message *message) {
    /* Tests the buffer's allocator and not message->alloc, because a wrapped message has the
       latter set too although its bytes belong to the caller. */
    if (message->message_buffer.allocator) {
        nvx_byte_buf_clean_up(&message->message_buffer);
    }
    /* Forgets the pointer as well, so cleaning up twice doesn't free twice. */
    memset(message, 0, sizeof(*message));
}

uint32_t nvx_event_stream_message_total_length(const struct nvx_event_stream_message *message) {
    /* Reads the first field of the prelude; the header section length follows at offset 4 and the
       prelude CRC at offset 8. */
    return (uint32_t)s_read_be(message->message_buffer.buffer, 4);
}

uint32_t nvx_event_stream_message_headers_len(const struct nvx_event_stream_message *message) {
    return (uint32_t)s_read_be(message->message_buffer.buffer + 4, 4);
}

uint32_t nvx_event_stream_message_prelude_crc(const struct nvx_event_stream_message *message) {
    return (uint32_t)s_read_be(message->message_buffer.buffer + 8, 4);
}

uint32_t nvx_event_stream_message_message_crc(const struct nvx_event_stream_message *message) {
    /* The trailer is the last 4 bytes, found through the total length: a message of 33 bytes has
       it at offset 29. */
    return (uint32_t)s_read_be(
        message->message_buffer.buffer + nvx_event_stream_message_total_length(message) - NVX_EVENT_STREAM_TRAILER_LENGTH, 4);
}

const uint8_t *nvx_event_stream_message_payload(const struct nvx_event_stream_message *message) {
    /* The payload starts right after the headers: 12 header bytes put it at 12 + 12 = 24. With an
       empty payload this is the address of the trailer, so look at the length before reading. */
    return message->message_buffer.buffer + NVX_EVENT_STREAM_PRELUDE_LENGTH + nvx_event_stream_message_headers_len(message);
}

uint32_t nvx_event_stream_message_payload_len(const struct nvx_event_stream_message *message) {
    /* What remains without headers, prelude and trailer: 33 - 12 - 16 = 5. */
    return nvx_event_stream_message_total_length(message) - nvx_event_stream_message_headers_len(message) -
           NVX_EVENT_STREAM_MIN_MESSAGE_LENGTH;
}

const uint8_t *nvx_event_stream_message_buffer(const struct nvx_event_stream_message *message) {
    return message->message_buffer.buffer;
}

int nvx_event_stream_message_headers(const struct nvx_event_stream_message *message, struct nvx_array_list *headers) {
    /* Adds to the list without clearing it first, so headers from an earlier message stay in
       front. */
    return nvx_event_stream_read_headers_from_buffer(
        headers,
        message->message_buffer.buffer + NVX_EVENT_STREAM_PRELUDE_LENGTH,
        nvx_event_stream_message_headers_len(message));
}

/* Prints the bytes as quoted base64, which keeps binary data from breaking the text output. The
   encoded form lives in a temporary buffer from the default allocator. */
static void s_print_base64(FILE *fd, const uint8_t *bytes, size_t len) {
    struct nvx_byte_cursor cursor = nvx_byte_cursor_from_array(bytes, len);
    size_t encoded_len = 0;
    nvx_base64_compute_encoded_len(len, &encoded_len);
    struct nvx_byte_buf encoded;
    nvx_byte_buf_init(&encoded, nvx_default_allocator(), encoded_len + 1);
    nvx_base64_encode(&cursor, &encoded);
    /* The precision limits the output to the encoded length, so no terminator is needed. */
    fprintf(fd, "\"%.*s\"", (int)encoded.len, (const char *)encoded.buffer);
    nvx_byte_buf_clean_up(&encoded);
}

/* Writes a JSON-like dump of the message to fd for people to read. The message must already be a
   valid one, since the accessors used here check nothing. */
int nvx_event_stream_message_to_debug_str(FILE *fd, const struct nvx_event_stream_message *message) {
    NVX_FATAL_PRECONDITION(fd);
    NVX_FATAL_PRECONDITION(message);
    struct nvx_array_list headers;
    /* A private list for this call; its records borrow from the message, which the caller keeps
       alive meanwhile. */
    nvx_event_stream_headers_list_init(&headers, nvx_default_allocator());
    nvx_event_stream_message_headers(message, &headers);

    fprintf(fd, "{\n");
    fprintf(fd, "  \"total_length\": %d,\n", (int32_t)nvx_event_stream_message_total_length(message));
    fprintf(fd, "  \"headers_length\": %d,\n", (int32_t)nvx_event_stream_message_headers_len(message));
    /* Printed as a signed number, so a CRC with its top bit set appears negative: 0xFFFFFFFF shows
       as -1. */
    fprintf(fd, "  \"prelude_crc\": %d,\n", (int32_t)nvx_event_stream_message_prelude_crc(message));
    fprintf(fd, "  \"headers\": [");
    size_t count = nvx_array_list_length(&headers);
    for (size_t i = 0; i < count; ++i) {
        struct nvx_event_stream_header_value_pair *header = NULL;
        nvx_array_list_get_at_ptr(&headers, (void **)&header, i);
        /* The comma goes in front of each header but the first, which leaves none after the last
           one. */
        fprintf(fd, "%s\n    {\n", i ? "," : "");
        fprintf(fd, "      \"name\": \"%.*s\",\n", (int)header->header_name_len, header->header_name);
        fprintf(fd, "      \"type\": %d,\n", (int)header->header_value_type);
        fprintf(fd, "      \"value\": ");
        switch (header->header_value_type) {
            case NVX_EVENT_STREAM_HEADER_BOOL_TRUE:
            case NVX_EVENT_STREAM_HEADER_BOOL_FALSE:
                fprintf(fd, "%s", nvx_event_stream_header_value_as_bool(header) ? "true" : "false");
                break;
            case NVX_EVENT_STREAM_HEADER_BYTE:
                fprintf(fd, "%d", (int)nvx_event_stream_header_value_as_byte(header));
                break;
            case NVX_EVENT_STREAM_HEADER_INT16:
                fprintf(fd, "%d", (int)nvx_event_stream_header_value_as_int16(header));
                break;
            case NVX_EVENT_STREAM_HEADER_INT32:
                fprintf(fd, "%d", (int)nvx_event_stream_header_value_as_int32(header));
                break;
            case NVX_EVENT_STREAM_HEADER_INT64:
            /* Timestamps have the same 8-byte layout and are printed as the raw number. */
            case NVX_EVENT_STREAM_HEADER_TIMESTAMP:
                fprintf(fd, "%" PRId64, nvx_event_stream_header_value_as_int64(header));
                break;
            case NVX_EVENT_STREAM_HEADER_UUID:
                /* The 16 bytes lie in the record itself, so this type must not fall through to the
                   default, which follows the pointer. */
                s_print_base64(fd, header->header_value.static_val, 16);
                break;
            /* Strings and byte buffers end up here; strings are shown as base64 too, since their
               bytes may not be printable. */
            default:
                s_print_base64(fd, header->header_value.variable_len_val, header->header_value_len);
                break;
        }
        fprintf(fd, "\n    }");
    }
    /* Closes an empty list on the same line as [], otherwise on a line of its own. */
    fprintf(fd, "%s],\n", count ? "\n  " : "");
    fprintf(fd, "  \"payload\": ");
    s_print_base64(fd, nvx_event_stream_message_payload(message), nvx_event_stream_message_payload_len(message));
    fprintf(fd, ",\n");
    fprintf(fd, "  \"message_crc\": %d\n", (int32_t)nvx_event_stream_message_message_crc(message));
    fprintf(fd, "}\n");
    /* Last use of the records is above; as their values are borrowed, this frees the list's own
       storage and leaves the message intact. */
    nvx_event_stream_headers_list_cleanup(&headers);
    return NVX_OP_SUCCESS;
}
