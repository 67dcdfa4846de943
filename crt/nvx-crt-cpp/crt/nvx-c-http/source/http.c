/*
 * Owns the HTTP library's process-wide state and translates between HTTP texts and their enum
 * values. Init brings up the I/O and compression libraries, then the method table, the HPACK
 * static table and the header-name index, and last registers the error and log texts; clean-up
 * takes all of this down again. Methods are found through a hash table, header names through
 * arrays grouped by length, and versions and status codes through constant data. The lookups take
 * no lock and only read what init has built, so init has to finish before they are used and
 * clean-up has to wait until they are done.
 */
#include <nvx/http/http.h>

#include <nvx/common/allocator.h>
#include <nvx/common/assert.h>
#include <nvx/common/hash_table.h>
#include <nvx/common/thread.h>
#include <nvx/compression/compression.h>
#include <nvx/http/private/hpack.h>

#include <string.h>

/* Gives each entry the same library name, so that an error can be traced to this library when it
   is printed. */
#define NVX_DEFINE_ERROR_INFO_HTTP(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "nvx-c-http")

static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_UNKNOWN, "Encountered an unknown error."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_HEADER_NOT_FOUND, "The specified header was not found"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_HEADER_FIELD, "Invalid header field, including a forbidden header field."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_HEADER_NAME, "Invalid header name."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_HEADER_VALUE, "Invalid header value."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_METHOD, "Method is invalid."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_PATH, "Path is invalid."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_INVALID_STATUS_CODE, "Status code is invalid."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_MISSING_BODY_STREAM,
        "Given the provided headers (ex: Content-Length), a body is expected."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_INVALID_BODY_STREAM,
        "A body stream provided, but the message does not allow body (ex: response for HEAD Request and 304 response)"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_CONNECTION_CLOSED, "The connection has closed or is closing."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_SWITCHED_PROTOCOLS, "The connection has switched protocols."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_UNSUPPORTED_PROTOCOL, "An unsupported protocol was encountered."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_REACTION_REQUIRED, "A necessary function was not invoked from a user callback."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_DATA_NOT_AVAILABLE, "This data is not yet available."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_OUTGOING_STREAM_LENGTH_INCORRECT,
        "Amount of data streamed out does not match the previously declared length."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_CALLBACK_FAILURE, "A callback has reported failure."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_WEBSOCKET_UPGRADE_FAILURE, "Failed to upgrade HTTP connection to Websocket."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_WEBSOCKET_CLOSE_FRAME_SENT,
        "Websocket has sent CLOSE frame, no more data will be sent."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_WEBSOCKET_IS_MIDCHANNEL_HANDLER,
        "Operation cannot be performed because websocket has been converted to a midchannel handler."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CONNECTION_MANAGER_INVALID_STATE_FOR_ACQUIRE,
        "Acquire called after the connection manager's ref count has reached zero"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW,
        "Release called when the connection manager's vended connection count was zero"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_SERVER_CLOSED, "The http server is closed, no more connections will be accepted"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_PROXY_CONNECT_FAILED,
        "Proxy-based connection establishment failed because the CONNECT call failed"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN,
        "Connection acquisition failed because connection manager is shutting down"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CHANNEL_THROUGHPUT_FAILURE,
        "Http connection channel shut down due to failure to meet throughput minimum"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_PROTOCOL_ERROR, "Protocol rules violated by peer"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_IDS_EXHAUSTED,
        "Connection exhausted all possible HTTP-stream IDs. Establish a new connection for new streams."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_GOAWAY_RECEIVED,
        "Peer sent GOAWAY to initiate connection shutdown. Establish a new connection to retry the HTTP-streams."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_RST_STREAM_RECEIVED, "Peer sent RST_STREAM to terminate HTTP-stream."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_RST_STREAM_SENT,
        "RST_STREAM has sent from local implementation and HTTP-stream has been terminated."),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_STREAM_NOT_ACTIVATED, "HTTP-stream must be activated before use."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_HAS_COMPLETED,
        "HTTP-stream has completed, action cannot be performed."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING,
        "NTLM Proxy strategy was initiated without a challenge token"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_PROXY_STRATEGY_TOKEN_RETRIEVAL_FAILURE,
        "Failure in user code while retrieving proxy auth token"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE,
        "Proxy connection attempt failed but the negotiation could be continued on a new connection"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_PROTOCOL_SWITCH_FAILURE,
        "Internal state failure prevent connection from switching protocols"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED, "Max concurrent stream reached"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_MANAGER_SHUTTING_DOWN,
        "Stream acquisition failed because stream manager is shutting down"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_MANAGER_CONNECTION_ACQUIRE_FAILURE,
        "Stream acquisition failed because stream manager failed to acquire a connection"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_MANAGER_UNEXPECTED_HTTP_VERSION,
        "Stream acquisition failed because stream manager got an unexpected version of HTTP connection"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_WEBSOCKET_PROTOCOL_ERROR, "Websocket protocol rules violated by peer"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_MANUAL_WRITE_NOT_ENABLED,
        "Manual write failed because manual writes are not enabled."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED,
        "Manual write failed because manual writes are already completed."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_RESPONSE_FIRST_BYTE_TIMEOUT,
        "Timed out waiting for first byte of HTTP response, after sending the full request."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CONNECTION_MANAGER_ACQUISITION_TIMEOUT,
        "Connection Manager failed to acquire a connection within the defined timeout."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_CONNECTION_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED,
        "Max pending acquisitions reached"),
    NVX_DEFINE_ERROR_INFO_HTTP(NVX_ERROR_HTTP_STREAM_CANCELLED, "In-flight HTTP-stream has been cancelled by user."),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_MANAGER_MAX_PENDING_ACQUISITIONS_EXCEEDED,
        "Stream Manager max pending stream acquisitions reached"),
    NVX_DEFINE_ERROR_INFO_HTTP(
        NVX_ERROR_HTTP_STREAM_MANAGER_ACQUISITION_TIMEOUT,
        "Stream Manager failed to acquire a stream within the defined timeout."),
};

/* The count is taken from the array, so an entry added to s_errors is registered without a change
   here. Init and clean-up both pass the address of this one list. */
static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_GENERAL, "http", "Misc HTTP logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_CONNECTION, "http-connection", "HTTP client or server connection"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_ENCODER, "http-encoder", "HTTP data encoder"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_DECODER, "http-decoder", "HTTP data decoder"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_SERVER, "http-server", "HTTP server socket listening for incoming connections"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_STREAM, "http-stream", "HTTP request-response exchange"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_CONNECTION_MANAGER, "connection-manager", "HTTP connection manager"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_STREAM_MANAGER, "http2-stream-manager", "HTTP/2 stream manager"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_WEBSOCKET, "websocket", "Websocket"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_HTTP_WEBSOCKET_SETUP, "websocket-setup", "Websocket setup"),
    DEFINE_LOG_SUBJECT_INFO(
        NVX_LS_HTTP_PROXY_NEGOTIATION,
        "proxy-negotiation",
        "Negotiating an http connection with a proxy server"),
};

static struct nvx_log_subject_info_list s_log_subject_list = {
    .subject_list = s_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_log_subject_infos),
};

/* These constants are for callers to use as method texts. Only GET, HEAD and CONNECT are also put
   into the method lookup by s_methods_init; the others have no enum value there. */
const struct nvx_byte_cursor nvx_http_method_get = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("GET");
const struct nvx_byte_cursor nvx_http_method_head = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HEAD");
const struct nvx_byte_cursor nvx_http_method_post = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("POST");
const struct nvx_byte_cursor nvx_http_method_put = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("PUT");
const struct nvx_byte_cursor nvx_http_method_delete = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("DELETE");
const struct nvx_byte_cursor nvx_http_method_connect = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("CONNECT");
const struct nvx_byte_cursor nvx_http_method_options = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("OPTIONS");

/* Names that start with a colon are the pseudo-headers of HTTP/2, which carry what HTTP/1.1 puts
   in the request line or status line. */
const struct nvx_byte_cursor nvx_http_header_method = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":method");
const struct nvx_byte_cursor nvx_http_header_scheme = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":scheme");
const struct nvx_byte_cursor nvx_http_header_authority = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":authority");
const struct nvx_byte_cursor nvx_http_header_path = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":path");
const struct nvx_byte_cursor nvx_http_header_status = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL(":status");

const struct nvx_byte_cursor nvx_http_scheme_http = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("http");
const struct nvx_byte_cursor nvx_http_scheme_https = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("https");

/* A plain flag, neither a counter nor atomic. One clean-up undoes any number of inits, and calls
   to init and clean-up must not overlap on different threads. */
static bool s_library_initialized = false;

/* Filled at run time by s_methods_init. Slot 0 stays empty, since 0 is the answer for an unknown
   method. The keys of s_method_str_to_enum point at these cursors, so the array must not be
   changed while that table is in use. */
static struct nvx_byte_cursor s_method_enum_to_str[NVX_HTTP_METHOD_COUNT];
static struct nvx_hash_table s_method_str_to_enum;

/* The text of every known header name, by its number. */
static const char *const s_header_names[NVX_HTTP_HEADER_COUNT] = {
    [NVX_HTTP_HEADER_METHOD] = ":method",
    [NVX_HTTP_HEADER_SCHEME] = ":scheme",
    [NVX_HTTP_HEADER_AUTHORITY] = ":authority",
    [NVX_HTTP_HEADER_PATH] = ":path",
    [NVX_HTTP_HEADER_STATUS] = ":status",
    [NVX_HTTP_HEADER_CONNECTION] = "connection",
    [NVX_HTTP_HEADER_CONTENT_LENGTH] = "content-length",
    [NVX_HTTP_HEADER_EXPECT] = "expect",
    [NVX_HTTP_HEADER_TRANSFER_ENCODING] = "transfer-encoding",
    [NVX_HTTP_HEADER_COOKIE] = "cookie",
    [NVX_HTTP_HEADER_SET_COOKIE] = "set-cookie",
    [NVX_HTTP_HEADER_HOST] = "host",
    [NVX_HTTP_HEADER_CACHE_CONTROL] = "cache-control",
    [NVX_HTTP_HEADER_MAX_FORWARDS] = "max-forwards",
    [NVX_HTTP_HEADER_PRAGMA] = "pragma",
    [NVX_HTTP_HEADER_RANGE] = "range",
    [NVX_HTTP_HEADER_TE] = "te",
    [NVX_HTTP_HEADER_CONTENT_ENCODING] = "content-encoding",
    [NVX_HTTP_HEADER_CONTENT_TYPE] = "content-type",
    [NVX_HTTP_HEADER_CONTENT_RANGE] = "content-range",
    [NVX_HTTP_HEADER_TRAILER] = "trailer",
    [NVX_HTTP_HEADER_WWW_AUTHENTICATE] = "www-authenticate",
    [NVX_HTTP_HEADER_AUTHORIZATION] = "authorization",
    [NVX_HTTP_HEADER_PROXY_AUTHENTICATE] = "proxy-authenticate",
    [NVX_HTTP_HEADER_PROXY_AUTHORIZATION] = "proxy-authorization",
    [NVX_HTTP_HEADER_AGE] = "age",
    [NVX_HTTP_HEADER_EXPIRES] = "expires",
    [NVX_HTTP_HEADER_DATE] = "date",
    [NVX_HTTP_HEADER_LOCATION] = "location",
    [NVX_HTTP_HEADER_RETRY_AFTER] = "retry-after",
    [NVX_HTTP_HEADER_VARY] = "vary",
    [NVX_HTTP_HEADER_WARNING] = "warning",
    [NVX_HTTP_HEADER_UPGRADE] = "upgrade",
    [NVX_HTTP_HEADER_KEEP_ALIVE] = "keep-alive",
    [NVX_HTTP_HEADER_PROXY_CONNECTION] = "proxy-connection",
    [NVX_HTTP_HEADER_X_NVZ_SECURITY_TOKEN] = "x-nvz-security-token",
    [NVX_HTTP_HEADER_X_NVZ_ZIBSESSION_TOKEN] = "x-nvz-zibsession-token",
};
/* Cursor form of s_header_names, so that the lengths are measured once at init and not on each
   lookup. Slot 0 is left empty. */
static struct nvx_byte_cursor s_header_enum_to_str[NVX_HTTP_HEADER_COUNT];

/*
 * Header names are looked up on every header line a connection reads, so the lookup is by length first: the
 * few known names of that length are compared directly, which costs far less than hashing the name.
 */
#define NVX_HTTP_HEADER_NAME_MAX_LEN 22
/* Row n holds the enum values of the known names that are n bytes long, packed from slot 0. A row
   has room for eight; length 7 already uses seven (":method", ":scheme", ":status", "expires",
   "trailer", "warning", "upgrade"). Values are stored in one byte, so header enum values have to
   stay below 256. */
static uint8_t s_header_names_by_len[NVX_HTTP_HEADER_NAME_MAX_LEN + 1][8];
/* How many slots of each row are in use. Slots past this count may hold anything and must not be
   read. */
static uint8_t s_header_name_count_by_len[NVX_HTTP_HEADER_NAME_MAX_LEN + 1];
/* Table that maps a byte to its lower-case form. It is null until s_headers_init has run, so a
   lookup that ignores case needs the library to be initialized. */
static const uint8_t *s_to_lower;
/* Per length, the first bytes of the known names (a bit per byte value modulo 64): most unknown names stop here. */
static uint64_t s_header_first_bytes_by_len[NVX_HTTP_HEADER_NAME_MAX_LEN + 1];

/* Every version needs an entry here: one left out would be an empty cursor, not a build error. */
static const struct nvx_byte_cursor s_version_enum_to_str[NVX_HTTP_VERSION_COUNT] = {
    [NVX_HTTP_VERSION_UNKNOWN] = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("Unknown"),
    [NVX_HTTP_VERSION_1_0] = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HTTP/1.0"),
    [NVX_HTTP_VERSION_1_1] = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HTTP/1.1"),
    [NVX_HTTP_VERSION_2] = NVX_BYTE_CUR_INIT_FROM_STRING_LITERAL("HTTP/2"),
};

/* Value type of the text-to-enum tables. It carries its allocator because the table's destroy
   callback receives nothing but the value. */
struct enum_value {
    struct nvx_allocator *allocator;
    int value;
};

static void s_destroy_enum_value(void *value) {
    struct enum_value *enum_value = value;
    nvx_mem_release(enum_value->allocator, enum_value);
}

/* Maps each text of the array (from index 1) to its index. Duplicates or gaps are build errors. */
static int s_init_str_to_enum_hash_table(
    struct nvx_hash_table *table,
    struct nvx_allocator *alloc,
    struct nvx_byte_cursor *str_array,
    int count,
    bool ignore_case) {
    /* Sized for count - 1 entries because index 0 is skipped. The hash and the equality callback
       are picked by the same flag: if only one of them ignored case, texts that compare equal
       could land under different hashes. Keys get no destructor since they point into str_array,
       which has to outlive the table; values are freed by s_destroy_enum_value. */
    if (nvx_hash_table_init(
            table,
            alloc,
            (size_t)count - 1,
            ignore_case ? nvx_hash_byte_cursor_ptr_ignore_case : nvx_hash_byte_cursor_ptr,
            ignore_case ? nvx_byte_cursor_eq_ignore_case_cb : nvx_byte_cursor_eq_cb,
            NULL,
            s_destroy_enum_value)) {
        return NVX_OP_ERR;
    }
    for (int i = 1; i < count; ++i) {
        /* Catches an enum value that was added without its text. It stops the process on the first
           init rather than leaving a value that no text can reach. */
        NVX_FATAL_ASSERT_TEXT_(str_array[i].len > 0, "missing enumeration string in an HTTP lookup table");
        struct enum_value *enum_value = nvx_mem_calloc(alloc, 1, sizeof(struct enum_value));
        if (enum_value == NULL) {
            goto failed;
        }
        enum_value->allocator = alloc;
        enum_value->value = i;
        int was_created = 0;
        /* After a failed put the table does not hold the value, so it is released here by hand;
           the clean-up under the label only reaches values that were put. */
        if (nvx_hash_table_put(table, &str_array[i], enum_value, &was_created)) {
            nvx_mem_release(alloc, enum_value);
            goto failed;
        }
        /* A put on an existing key replaces its value, which would silently leave the earlier enum
           value unreachable. was_created is false in that case. */
        NVX_FATAL_ASSERT_TEXT_(was_created, "duplicate enumeration string in an HTTP lookup table");
    }
    return NVX_OP_SUCCESS;

failed:
    nvx_hash_table_clean_up(table); /* frees the values put so far */
    return NVX_OP_ERR;
}

/* Returns the enum value for the text, or 0 if it is absent. Stored values start at 1, so 0 can
   stand for "unknown" without clashing with a real entry. */
static int s_find_in_str_to_enum_hash_table(const struct nvx_hash_table *table, struct nvx_byte_cursor *key) {
    struct nvx_hash_element *elem = NULL;
    nvx_hash_table_find(table, key, &elem);
    if (elem && elem->value) {
        int value = ((struct enum_value *)elem->value)->value;
        return value > 0 ? value : 0;
    }
    return 0;
}

/* A method added to the enum also needs a line here, or the check for a missing text ends the
   process at init. Case is kept because HTTP methods are case-sensitive: "GET" is found, "get" is
   not. */
static int s_methods_init(struct nvx_allocator *alloc) {
    s_method_enum_to_str[NVX_HTTP_METHOD_GET] = nvx_http_method_get;
    s_method_enum_to_str[NVX_HTTP_METHOD_HEAD] = nvx_http_method_head;
    s_method_enum_to_str[NVX_HTTP_METHOD_CONNECT] = nvx_http_method_connect;
    return s_init_str_to_enum_hash_table(
        &s_method_str_to_enum, alloc, s_method_enum_to_str, NVX_HTTP_METHOD_COUNT, false /* ignore case */);
}

/* Builds the by-length index from s_header_names. It allocates nothing and has no failure to
   report, so init can run it after the last step that may need undoing. */
static void s_headers_init(void) {
    s_to_lower = nvx_lookup_table_to_lower_get();
    /* Counts and first-byte bits are built up by adding to them, so they have to start from zero.
       Otherwise an init after a clean-up could keep bits from the earlier run or append behind old
       slots. */
    memset(s_header_name_count_by_len, 0, sizeof(s_header_name_count_by_len));
    memset(s_header_first_bytes_by_len, 0, sizeof(s_header_first_bytes_by_len));
    for (int i = 1; i < NVX_HTTP_HEADER_COUNT; ++i) {
        s_header_enum_to_str[i] = nvx_byte_cursor_from_c_str(s_header_names[i]);
        size_t len = s_header_enum_to_str[i].len;
        /* The length is used as an array index in the next lines, so it is checked first. The
           limit of 22 is exactly the length of "x-nvz-zibsession-token"; a longer name needs a
           larger NVX_HTTP_HEADER_NAME_MAX_LEN. */
        NVX_FATAL_ASSERT_TEXT_(len > 0 && len <= NVX_HTTP_HEADER_NAME_MAX_LEN, "header name length");
        uint8_t slot = s_header_name_count_by_len[len]++;
        /* Checked before the write below, so a ninth name of one length stops the process instead
           of running into the next row. */
        NVX_FATAL_ASSERT_TEXT_(slot < NVX_ARRAY_SIZE(s_header_names_by_len[len]), "header names of one length");
        s_header_names_by_len[len][slot] = (uint8_t)i;
        /* For "te", the length is 2 and 't' is 116, so 116 & 63 = 52 and bit 52 of entry 2 is set. */
        s_header_first_bytes_by_len[len] |= UINT64_C(1) << (s_header_enum_to_str[i].ptr[0] & 63);
    }
}

/* Narrows by length, then by first byte, and compares in full only the names that are left. With
   ignore_case false the caller vouches that the name is already in lower case: "Host" is then not
   found, although "host" is. */
static enum nvx_http_header_name s_find_header_name(struct nvx_byte_cursor name, bool ignore_case) {
    /* Has to come first: an empty name has no first byte to read, and a longer one would index
       past the by-length arrays. */
    if (name.len == 0 || name.len > NVX_HTTP_HEADER_NAME_MAX_LEN) {
        return NVX_HTTP_HEADER_UNKNOWN;
    }
    const uint8_t *to_lower = s_to_lower;
    uint8_t first = ignore_case ? to_lower[name.ptr[0]] : name.ptr[0];
    /* A clear bit proves that no known name of this length starts with this byte. A set bit proves
       nothing, because bytes 64 apart share one: 'z' (122) and ':' (58) both map to bit 58, so a
       7-byte name starting with 'z' passes on to the comparison. */
    if (!(s_header_first_bytes_by_len[name.len] & (UINT64_C(1) << (first & 63)))) {
        return NVX_HTTP_HEADER_UNKNOWN;
    }
    for (uint8_t i = 0; i < s_header_name_count_by_len[name.len]; ++i) {
        uint8_t value = s_header_names_by_len[name.len][i];
        const uint8_t *known = s_header_enum_to_str[value].ptr; /* stored in lower case */
        /* Counts the leading bytes that match. Every name in this row has the length of the input,
           so known can be read up to name.len without a check of its own. */
        size_t at = 0;
        if (ignore_case) {
            while (at < name.len && to_lower[name.ptr[at]] == known[at]) {
                ++at;
            }
        } else {
            while (at < name.len && name.ptr[at] == known[at]) {
                ++at;
            }
        }
        /* Reaching the end means that all bytes matched. As the lengths are equal too, a mere
           prefix cannot pass as a match. */
        if (at == name.len) {
            return (enum nvx_http_header_name)value;
        }
    }
    return NVX_HTTP_HEADER_UNKNOWN;
}

/* Repeated calls succeed without doing anything, and the allocator of a repeated call is ignored.
   On failure the library's own tables are released and the flag is cleared, so that init can be
   called again. */
int nvx_http_library_init(struct nvx_allocator *alloc) {
    if (s_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    /* Set first, so that an init reached again from inside this sequence returns at once. */
    s_library_initialized = true;

    /* The libraries below stay set up when this one cannot be: each is tried again on its own. */
    if (nvx_io_library_init(alloc) || nvx_compression_library_init(alloc)) {
        goto failed;
    }
    /* Needs no undoing on failure, since s_init_str_to_enum_hash_table cleans up its own table
       before it returns an error. */
    if (s_methods_init(alloc)) {
        goto failed;
    }
    if (nvx_hpack_static_table_init(alloc)) {
        /* The static table init has already released its own two tables, so only the method table,
           built one step earlier, is left to undo. */
        nvx_hash_table_clean_up(&s_method_str_to_enum);
        goto failed;
    }
    s_headers_init();
    /* Registration comes after the last step that can fail, so the failure path never has to
       unregister anything. */
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_log_subject_list);
    return NVX_OP_SUCCESS;

failed:
    s_library_initialized = false;
    return NVX_OP_ERR;
}

/* Does nothing if the library is not initialized, so a second call is harmless. The flag is
   cleared before the teardown starts, which makes nvx_http_fatal_assert_library_initialized fail
   from then on. */
void nvx_http_library_clean_up(void) {
    if (!s_library_initialized) {
        return;
    }
    s_library_initialized = false;

    /* Must come before the tables are released: a managed thread that is still running could be
       using them. */
    nvx_thread_join_all_managed();
    nvx_unregister_error_info(&s_error_list);
    nvx_unregister_log_subject_info_list(&s_log_subject_list);
    nvx_hash_table_clean_up(&s_method_str_to_enum);
    /* The header index owns no heap memory, so emptying the counts is enough: the comparison loop
       then has nothing to visit and every header name comes back as unknown. */
    memset(s_header_name_count_by_len, 0, sizeof(s_header_name_count_by_len));
    nvx_hpack_static_table_clean_up();
    /* Taken down last and in the reverse of the init order, after everything of this library that
       was set up on top of them. */
    nvx_compression_library_clean_up();
    nvx_io_library_clean_up();
}

/* Guard for entry points that rely on the tables built by init. The message is logged first
   because the assert ends the process, and the log line tells the caller which call was left out. */
void nvx_http_fatal_assert_library_initialized(void) {
    if (!s_library_initialized) {
        NVX_LOGF_FATAL(
            NVX_LS_HTTP_GENERAL, "nvx_http_library_init() must be called before using any functionality in nvx-c-http.");
        NVX_FATAL_ASSERT(s_library_initialized);
    }
}

/* The match is exact and case-sensitive. A text outside the table, such as "POST", gives 0. The
   method table has to exist, so this is valid only between init and clean-up. */
enum nvx_http_method nvx_http_str_to_method(struct nvx_byte_cursor cursor) {
    return (enum nvx_http_method)s_find_in_str_to_enum_hash_table(&s_method_str_to_enum, &cursor);
}

/* For names as they arrive in HTTP/1.1, where any mix of case is allowed: "Content-Length" and
   "content-length" give the same value. */
enum nvx_http_header_name nvx_http_str_to_header_name(struct nvx_byte_cursor cursor) {
    return s_find_header_name(cursor, true /* ignore case */);
}

/* For names known to be in lower case, as HTTP/2 requires. It saves the case mapping of each byte,
   but a name with a capital letter comes back as unknown. */
enum nvx_http_header_name nvx_http_lowercase_str_to_header_name(struct nvx_byte_cursor cursor) {
    return s_find_header_name(cursor, false /* ignore case */);
}

struct nvx_byte_cursor nvx_http_version_to_str(enum nvx_http_version version) {
    /* The casts to int matter because a compiler may give the enum an unsigned type, where a
       negative value would show up as a huge one. Anything out of range is reported as "Unknown"
       and does not index past the table. */
    if ((int)version < NVX_HTTP_VERSION_UNKNOWN || (int)version >= NVX_HTTP_VERSION_COUNT) {
        version = NVX_HTTP_VERSION_UNKNOWN;
    }
    return s_version_enum_to_str[version];
}

/* Gives the reason phrase for a status code. Codes without a case, such as 306 or 418, give an
   empty string and not NULL, so the result can be printed without a check. The strings are
   literals and must not be freed. */
const char *nvx_http_status_text(int status_code) {
    switch (status_code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

/* Answers directly for three HTTP errors: the connection is closed, the server is closed, or a
   proxy negotiation can go on over a new connection. For any other code, HTTP ones included, the
   I/O library's answer is returned, so a new retryable HTTP error has to be listed here. */
bool nvx_http_error_code_is_retryable(int error_code) {
    switch (error_code) {
        case NVX_ERROR_HTTP_CONNECTION_CLOSED:
        case NVX_ERROR_HTTP_SERVER_CLOSED:
        case NVX_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE:
            return true;
        default:
            return nvx_io_error_code_is_retryable(error_code);
    }
}
