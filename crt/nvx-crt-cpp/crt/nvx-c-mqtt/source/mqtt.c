/*
 * Sets up and tears down the MQTT library and checks MQTT text. Init brings up the IO and HTTP
 * libraries and then registers two static lists, one of error texts and one of log subjects;
 * clean-up undoes this. A single static flag guards both and also decides whether the fatal check
 * lets its caller go on. Topics and topic filters share one routine, which tests length and
 * encoding first and then walks the text level by level. The text checks don't consult the flag,
 * so their rules are the same before and after init.
 */
#include <nvx/mqtt/mqtt.h>

#include <nvx/common/assert.h>
#include <nvx/common/encoding.h>
#include <nvx/common/error.h>
#include <nvx/common/thread.h>
#include <nvx/http/http.h>

#include <string.h>

/* Fixes the library name for the whole table, so an entry supplies just its code and text. */
#define NVX_DEFINE_ERROR_INFO_MQTT(CODE, STR) NVX_DEFINE_ERROR_INFO(CODE, STR, "libnvx-c-mqtt")

/* Every entry sits at its code's offset from the start of the range: the table is indexed by code. */
static const struct nvx_error_info s_errors[] = {
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_RESERVED_BITS, "Bits marked as reserved by the MQTT protocol were incorrectly set."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_BUFFER_TOO_BIG, "[MQTT-1.5.3] Encoded UTF-8 buffers may be no bigger than 65535 bytes."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_REMAINING_LENGTH, "[MQTT-2.2.3] Encoded remaining length field is malformed."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_UNSUPPORTED_PROTOCOL_NAME, "[MQTT-3.1.2-1] Protocol name specified is unsupported."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_UNSUPPORTED_PROTOCOL_LEVEL, "[MQTT-3.1.2-2] Protocol level specified is unsupported."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_CREDENTIALS, "[MQTT-3.1.2-21] Connect packet may not include password when no username is present."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_QOS, "Both bits in a QoS field must not be set."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_PACKET_TYPE, "Packet type in packet fixed header is invalid."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_INVALID_TOPIC, "Topic or filter is invalid."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_TIMEOUT, "Time limit between request and response has been exceeded."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_PROTOCOL_ERROR, "Protocol error occurred."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_NOT_CONNECTED, "The requested operation is invalid as the connection is not open."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_ALREADY_CONNECTED, "The requested operation is invalid as the connection is already open."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_BUILT_WITHOUT_WEBSOCKETS, "Library built without websocket support."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_UNEXPECTED_HANGUP, "The connection was closed unexpectedly."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_SHUTDOWN, "MQTT operation interrupted by connection shutdown."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_DESTROYED, "Connection has started destroying process, all uncompleted requests will fail."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_DISCONNECTING, "Connection is disconnecting, it's not safe to do this operation until the connection finishes shutdown."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CANCELLED_FOR_CLEAN_SESSION, "Old requests from the previous session are cancelled, and offline request will not be accept."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_QUEUE_FULL, "MQTT request queue is full."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_CLIENT_OPTIONS_VALIDATION, "Invalid mqtt5 client options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_CONNECT_OPTIONS_VALIDATION, "Invalid mqtt5 connect packet options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_DISCONNECT_OPTIONS_VALIDATION, "Invalid mqtt5 disconnect packet options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_PUBLISH_OPTIONS_VALIDATION, "Invalid mqtt5 publish packet options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_SUBSCRIBE_OPTIONS_VALIDATION, "Invalid mqtt5 subscribe packet options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_UNSUBSCRIBE_OPTIONS_VALIDATION, "Invalid mqtt5 unsubscribe packet options value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_USER_PROPERTY_VALIDATION, "Invalid mqtt5 user property value."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_PACKET_VALIDATION, "General mqtt5 packet validation error"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_ENCODE_FAILURE, "Error occurred while encoding an outgoing mqtt5 packet"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_DECODE_PROTOCOL_ERROR, "Mqtt5 decoder received an invalid packet that broke mqtt5 protocol rules"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_CONNACK_CONNECTION_REFUSED, "Remote endpoint rejected the CONNECT attempt by returning an unsuccessful CONNACK"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_CONNACK_TIMEOUT, "Remote endpoint did not respond to a CONNECT request before timeout exceeded"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_PING_RESPONSE_TIMEOUT, "Remote endpoint did not respond to a PINGREQ before timeout exceeded"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_USER_REQUESTED_STOP, "Mqtt5 client connection interrupted by user request."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_DISCONNECT_RECEIVED, "Mqtt5 client connection interrupted by server DISCONNECT."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_CLIENT_TERMINATED, "Mqtt5 client terminated by user request."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_OPERATION_FAILED_DUE_TO_OFFLINE_QUEUE_POLICY, "Mqtt5 operation failed due to a disconnection event in conjunction with the client's offline queue retention policy."),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_ENCODE_SIZE_UNSUPPORTED_PACKET_TYPE, "Unsupported packet type for encode size calculation"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_OPERATION_PROCESSING_FAILURE, "Error while processing mqtt5 operational state"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_INVALID_INBOUND_TOPIC_ALIAS, "Incoming publish contained an invalid (too large or unknown) topic alias"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_INVALID_OUTBOUND_TOPIC_ALIAS, "Outgoing publish contained an invalid (too large or unknown) topic alias"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT5_INVALID_UTF8_STRING, "Outbound packet contains invalid utf-8 data in a field that must be utf-8"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_RESET_FOR_ADAPTER_CONNECT, "Mqtt5 connection was reset by the Mqtt3 adapter in order to guarantee correct connection configuration"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_RESUBSCRIBE_NO_TOPICS, "Resubscribe was called when there were no subscriptions"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_CONNECTION_SUBSCRIBE_FAILURE, "MQTT subscribe operation failed"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_ACK_REASON_CODE_FAILURE, "Success-path reason code in an acknowledgement packet indicated failure"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_PROTOCOL_ADAPTER_FAILING_REASON_CODE, "MQTT operation failed with a failing reason code"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_CLIENT_SHUT_DOWN, "Request-response operation failed because the client was shut down"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_TIMEOUT, "Request-response operation timed out"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_NO_SUBSCRIPTION_CAPACITY, "Request-response operation failed because the client has no subscription capacity left"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_SUBSCRIBE_FAILURE, "Request-response operation failed because a subscribe failed"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_INTERNAL_ERROR, "Request-response operation failed because of an internal error"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_PUBLISH_FAILURE, "Request-response operation failed because the publish failed"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REUQEST_RESPONSE_STREAM_ALREADY_ACTIVATED, "Streaming operation activation failed because the operation was already activated"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_MODELED_SERVICE_ERROR, "Request-response operation failed with a modeled service error"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_PAYLOAD_PARSE_ERROR, "Request-response operation failed due to a payload parsing error"),
    NVX_DEFINE_ERROR_INFO_MQTT(NVX_ERROR_MQTT_REQUEST_RESPONSE_INVALID_RESPONSE_PATH, "Request-response operation failed due to an invalid response path"),
};

/* The count is taken from the array itself, so a new entry is included without a second edit. Init
   and clean-up both pass the address of this one object, which has static storage and so outlives
   the registration. */
static const struct nvx_error_info_list s_error_list = {
    .error_list = s_errors,
    .count = NVX_ARRAY_SIZE(s_errors),
};

/* Each entry ties a subject id to the short name and the description for its log lines. */
static struct nvx_log_subject_info s_log_subject_infos[] = {
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT_GENERAL, "mqtt", "Misc MQTT logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT_CLIENT, "mqtt-client", "MQTT client and connections"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT_TOPIC_TREE, "mqtt-topic-tree", "MQTT subscription tree"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT5_GENERAL, "mqtt5-general", "Misc MQTT5 logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT5_CLIENT, "mqtt5-client", "MQTT5 client and connections"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT5_CANARY, "mqtt5-canary", "MQTT5 canary logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT5_TO_MQTT3_ADAPTER, "mqtt5-to-mqtt3-adapter", "MQTT5-To-MQTT3 adapter logging"),
    DEFINE_LOG_SUBJECT_INFO(NVX_LS_MQTT_REQUEST_RESPONSE, "mqtt-request-response-systems", "MQTT request-response systems logging"),
};

/* Handed over by address in both init and clean-up, like the error list, with its count also
   following the array. */
static struct nvx_log_subject_info_list s_log_subject_list = {
    .subject_list = s_log_subject_infos,
    .count = NVX_ARRAY_SIZE(s_log_subject_infos),
};

/* A flag and not a counter: after two init calls, a single clean-up tears everything down and the
   next clean-up does nothing. */
static bool s_mqtt_library_initialized = false;

/* Hooks the MQTT character rules into the general UTF-8 decoder. No user data is set here, and the
   callback ignores that argument. */
static const struct nvx_utf8_decoder_options s_utf8_decoder_options = {
    .on_codepoint = nvx_mqtt_utf8_decoder,
};

/* Can be called repeatedly: once a call has succeeded, later ones return success at once and
   ignore their allocator, until a clean-up clears the flag. */
int nvx_mqtt_library_init(struct nvx_allocator *allocator) {
    if (s_mqtt_library_initialized) {
        return NVX_OP_SUCCESS;
    }
    s_mqtt_library_initialized = true;
    /* The libraries below stay set up when this one cannot be: each is tried again on its own. */
    if (nvx_io_library_init(allocator) || nvx_http_library_init(allocator)) {
        /* Takes the flag back so that a later call tries again instead of reporting success. The
           || stops at the first failure, so HTTP init isn't attempted when IO init fails. */
        s_mqtt_library_initialized = false;
        return NVX_OP_ERR;
    }
    /* Reached when both lower libraries are up, so a failed init leaves neither list registered by
       this call. */
    nvx_register_error_info(&s_error_list);
    nvx_register_log_subject_info_list(&s_log_subject_list);
    return NVX_OP_SUCCESS;
}

/* Does nothing unless an init has succeeded since the last clean-up, so a repeated or unpaired
   call is harmless to the lists and the lower libraries. */
void nvx_mqtt_library_clean_up(void) {
    if (!s_mqtt_library_initialized) {
        return;
    }
    /* Cleared before the teardown starts: from here on the fatal check treats the library as not
       initialized. */
    s_mqtt_library_initialized = false;
    /* Blocks until the managed threads have ended. It has to come before the steps below, because
       a thread still running could use the lists or the HTTP and IO libraries while they are being
       taken away. */
    nvx_thread_join_all_managed();
    nvx_unregister_error_info(&s_error_list);
    nvx_unregister_log_subject_info_list(&s_log_subject_list);
    /* Reverse of the init order: HTTP works on top of IO, so it goes first. */
    nvx_http_library_clean_up();
    nvx_io_library_clean_up();
}

/* A guard for entry points that need init to have run. It returns normally when the flag is set
   and otherwise logs the reason before the fatal assert. */
void nvx_mqtt_fatal_assert_library_initialized(void) {
    if (!s_mqtt_library_initialized) {
        NVX_LOGF_FATAL(
            NVX_LS_MQTT_GENERAL, "nvx_mqtt_library_init() must be called before using any functionality in nvx-c-mqtt.");
        /* The if has already made the decision, so the condition is passed here as text for the
           report. */
        nvx_fatal_assert("s_mqtt_library_initialized", "crt/nvx-crt-cpp/crt/nvx-c-mqtt/source/mqtt", __LINE__);
    }
}

/* Callback that judges one decoded codepoint at a time, by value alone and without state. The
   masks catch the last two codepoints of every plane: 0x1FFFE & 0xFFFF gives 0xFFFE, so it is
   refused just as 0xFFFE is. Space (0x20), 0x7E and 0xA0 pass, while tab (0x09) and line feed
   (0x0A) are refused. */
int nvx_mqtt_utf8_decoder(uint32_t codepoint, void *user_data) {
    (void)user_data;
    /* Control characters (C0 and C1 with DEL) and the non-characters: never valid in an MQTT string. */
    if (codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F) || (codepoint >= 0xFDD0 && codepoint <= 0xFDEF) ||
        (codepoint & 0xFFFF) == 0xFFFE || (codepoint & 0xFFFF) == 0xFFFF) {
        return nvx_raise_error(NVX_ERROR_MQTT5_INVALID_UTF8_STRING);
    }
    return NVX_OP_SUCCESS;
}

/* The decoder checks the byte encoding and the callback in the options checks the characters, so
   success means both passed. Unlike the topic checks below, this leaves the raised error in place
   for the caller. */
int nvx_mqtt_validate_utf8_text(struct nvx_byte_cursor text) {
    return nvx_decode_utf8(text, &s_utf8_decoder_options);
}

/* Shared by the topic and the filter check; is_filter decides whether wildcards may appear at all.
   The tests on the whole text come first, so the level walk runs on non-empty, bounded, valid
   UTF-8. The caller's cursor is not changed. */
static bool s_is_valid_topic(const struct nvx_byte_cursor *topic, bool is_filter) {
    if (topic == NULL || topic->ptr == NULL || topic->len == 0) {
        return false;
    }
    /* MQTT puts a two-byte length before a string, so 65535 bytes pass and 65536 do not. The
       search for a zero byte refuses such text before any decoding is done. */
    if (topic->len > UINT16_MAX || memchr(topic->ptr, 0, topic->len) != NULL) {
        return false;
    }
    /* Only a yes or no is asked for: a refused text leaves the thread's last error as it was. */
    int saved_error = nvx_last_error();
    bool utf8_ok = nvx_mqtt_validate_utf8_text(*topic) == NVX_OP_SUCCESS;
    /* Must run before the early return below, so that the refused path restores the error too. */
    nvx_restore_error(saved_error);
    if (!utf8_ok) {
        return false;
    }

    /* Carries the position of the walk from one split call to the next, so it starts zeroed and
       must not be altered inside the loop. For "a/+/#" it holds "a", then "+", then "#". */
    struct nvx_byte_cursor level = {0};
    bool seen_hash = false;
    while (nvx_byte_cursor_next_split(topic, '/', &level)) {
        /* Tested before empty levels are skipped, so even an empty piece after "#" causes a
           refusal: "#" passes as a filter, "#/a" does not. */
        if (seen_hash) {
            return false; /* "#" must be the last piece of the text */
        }
        /* Empty levels are allowed in topics and filters alike, so "/a" and "a//b" pass. With no
           bytes in the level there is nothing to search for wildcards. */
        if (level.len == 0) {
            continue;
        }
        bool has_plus = memchr(level.ptr, '+', level.len) != NULL;
        bool has_hash = memchr(level.ptr, '#', level.len) != NULL;
        /* A plain topic may not hold a wildcard anywhere, not even as a whole level, so the
           placement rules below apply to filters alone. */
        if (!is_filter) {
            if (has_plus || has_hash) {
                return false;
            }
            continue;
        }
        /* "+" has to fill its level: "a/+/b" passes and "a/b+" is refused. A level such as "+#"
           also fails here, since its length is 2. */
        if (has_plus && level.len != 1) {
            return false;
        }
        if (has_hash) {
            /* "#" must stand alone in its level too, so "a/b#" is refused while "a/#" goes on. */
            if (level.len != 1) {
                return false;
            }
            /* Whether "#" is really last isn't known yet; the next pass of the loop refuses the
               text if another piece turns up. */
            seen_hash = true;
        }
    }
    return true;
}

/* For names without wildcards: "a/b" passes, "a/+" does not. NULL or empty input gives false, and
   no error is raised to explain a refusal. */
bool nvx_mqtt_is_valid_topic(const struct nvx_byte_cursor *topic) {
    return s_is_valid_topic(topic, false);
}

/* Accepts whatever the plain topic check accepts, plus well-placed wildcards, so a true result
   here doesn't make the text usable as a plain topic. */
bool nvx_mqtt_is_valid_topic_filter(const struct nvx_byte_cursor *topic_filter) {
    return s_is_valid_topic(topic_filter, true);
}
