/*
 * Checks an event-stream message codec by encoding messages, decoding them again and comparing the
 * results with bytes built by a separate Python script. A Message describes headers and a seeded
 * payload; Encode turns it into wire bytes through the library, while OracleBytes gets them from
 * the script. Pump feeds bytes to a streaming decoder in chosen pieces, and Events records the
 * callbacks as text that can be compared with text made from the description. Further tests damage
 * bytes or lengths and check the error code. The library has to be initialised before a test body
 * runs, which a global test environment sees to.
 */
#include <nvx/checksums/crc.h>
#include <nvx/common/allocator.h>
#include <nvx/common/error.h>
#include <nvx/event-stream/event_stream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "../../support/TestHelpers.h"
#include "TempFolder.h"

namespace {

class EventStreamEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { nvx_event_stream_library_init(nvx_default_allocator()); }
    void TearDown() override { nvx_event_stream_library_clean_up(); }
};
// Registered during static initialisation, so it is in place before the test run starts.
// GoogleTest takes ownership of the object and deletes it; the pointer is kept just so that the
// call has something to initialise.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new EventStreamEnvironment);

using Bytes = std::vector<uint8_t>;

using test_support::Hex;

// Reads two digits at a time and stops when fewer than two characters are left, so the newline
// that fgets keeps at the end of a line is dropped: "0aff\n" gives 0a ff. A pair that does not
// start with a hex digit makes std::stoi throw.
Bytes FromHex(const std::string &hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Builds a repeatable payload from a length and a seed, so a Message needs to carry just two
// numbers. With seed 0 the first bytes are 0, 131 and 262 % 256 = 6, that is 00 83 06.
Bytes Payload(size_t len, int seed) {
    Bytes out(len);
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>((i * 131 + static_cast<size_t>(seed)) % 256);
    return out;
}

/* One header as the test describes it: type, name and value bytes (big-endian for numbers). */
struct Header {
    // The type decides which value field counts: types 6, 7 and 9 use bytes, types 2 to 5 and 8
    // use number, and types 0 and 1 use neither because the type itself means true or false.
    Header(std::string n, int t, int64_t num = 0, Bytes b = {}) : name(std::move(n)), type(t), number(num), bytes(std::move(b)) {}
    std::string name;
    int type;
    int64_t number;
    Bytes bytes;
};

struct Message {
    std::vector<Header> headers;
    size_t payload_len = 0;
    int payload_seed = 0;
};

// Writes the message as the JSON that the oracle script reads. Names and byte values go out as
// hex, so no byte needs JSON escaping; a header {"x", 4, 7} becomes ["78",4,7]. The payload is
// sent as length and seed, so the script has to generate it by the same formula as Payload.
std::string Describe(const Message &m) {
    std::ostringstream json;
    json << "{\"headers\":[";
    for (size_t i = 0; i < m.headers.size(); ++i) {
        const Header &h = m.headers[i];
        json << (i ? "," : "") << "[\"" << Hex(Bytes(h.name.begin(), h.name.end())) << "\"," << h.type << ",";
        if (h.type <= 1) {
            json << "null";
        } else if (h.type == 6 || h.type == 7 || h.type == 9) {
            json << "\"" << Hex(h.bytes) << "\"";
        } else {
            json << h.number;
        }
        json << "]";
    }
    json << "],\"payload_len\":" << m.payload_len << ",\"payload_seed\":" << m.payload_seed << "}";
    return json.str();
}

/* The oracle's bytes for each message. */
std::vector<Bytes> OracleBytes(const std::vector<Message> &messages) {
    std::string path = OmbrelTest::TempPattern("nvx_es_test");
    // mkstemp replaces the pattern's trailing characters in place, which is why it gets the
    // string's own writable buffer; path then holds the real file name.
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    {
        // The enclosing block closes the stream, and so flushes it, before the script is started;
        // without it Python could read a partly written file.
        std::ofstream out(path);
        out << "[";
        for (size_t i = 0; i < messages.size(); ++i) out << (i ? "," : "") << Describe(messages[i]);
        out << "]";
    }
    // Without the environment variable the script is looked up relative to the working directory,
    // so the tests then have to run from the top of the source tree.
    const char *source_dir = std::getenv("OMBREL_SOURCE_DIR");
    std::string script = std::string(source_dir ? source_dir : ".") + "/tests/crt/nvx-c-event-stream/oracle/build_messages.py";
    std::string command = "python3 '" + script + "' " + path;
    FILE *pipe = popen(command.c_str(), "r");
    std::vector<Bytes> out;
    std::string line;
    char buffer[1 << 16];
    std::string all;
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) all.append(buffer, n);
    // pclose returns the script's exit status, so a Python failure shows up here and not just as
    // missing messages further down.
    EXPECT_EQ(0, pclose(pipe));
    std::remove(path.c_str());
    // The script prints one message per line in hex, in input order, so out[i] belongs to
    // messages[i]; the size check catches a missing or extra line.
    std::istringstream lines(all);
    while (std::getline(lines, line)) out.push_back(FromHex(line));
    EXPECT_EQ(messages.size(), out.size());
    return out;
}

// Appends one described header through the library function for its type. It returns void because
// the ASSERT macros return from the function they stand in; a failure here therefore ends this
// helper but not its caller.
void AddHeader(nvx_array_list *list, const Header &h) {
    nvx_byte_cursor name = nvx_byte_cursor_from_array(h.name.data(), h.name.size());
    nvx_byte_cursor value = nvx_byte_cursor_from_array(h.bytes.data(), h.bytes.size());
    // Starts as a failure so that a type outside 0 to 9, which matches no case below, trips the
    // final assertion.
    int result = -1;
    if (h.name.empty()) {
        /* The cursor forms refuse empty names; the plain header form takes them. */
        nvx_event_stream_header_value_pair pair = {};
        pair.header_value_type = static_cast<nvx_event_stream_header_value_type>(h.type);
        // Among the empty-named headers just the string type is supported, since the code below
        // fills in a variable-length value and nothing else.
        ASSERT_TRUE(h.type == 7);
        pair.header_value.variable_len_val = const_cast<uint8_t *>(h.bytes.data());
        pair.header_value_len = static_cast<uint16_t>(h.bytes.size());
        result = nvx_event_stream_add_header(list, &pair);
    } else {
        switch (h.type) {
            case 0:
            // True and false are separate wire types with no value bytes, so the boolean passed on
            // is simply whether the type is 0.
            case 1: result = nvx_event_stream_add_bool_header_by_cursor(list, name, h.type == 0); break;
            case 2: result = nvx_event_stream_add_byte_header_by_cursor(list, name, static_cast<int8_t>(h.number)); break;
            case 3: result = nvx_event_stream_add_int16_header_by_cursor(list, name, static_cast<int16_t>(h.number)); break;
            case 4: result = nvx_event_stream_add_int32_header_by_cursor(list, name, static_cast<int32_t>(h.number)); break;
            case 5: result = nvx_event_stream_add_int64_header_by_cursor(list, name, h.number); break;
            case 6: result = nvx_event_stream_add_byte_buf_header_by_cursor(list, name, value); break;
            case 7: result = nvx_event_stream_add_string_header_by_cursor(list, name, value); break;
            case 8: result = nvx_event_stream_add_timestamp_header_by_cursor(list, name, h.number); break;
            case 9: result = nvx_event_stream_add_uuid_header_by_cursor(list, name, value); break;
        }
    }
    ASSERT_EQ(0, result);
}

// Produces the wire bytes of a message with the library under test. It uses EXPECT, not ASSERT,
// because a function returning a value cannot use the latter.
Bytes Encode(const Message &m) {
    nvx_array_list list;
    nvx_event_stream_headers_list_init(&list, nvx_default_allocator());
    for (const Header &h : m.headers) AddHeader(&list, h);
    Bytes payload = Payload(m.payload_len, m.payload_seed);
    nvx_byte_buf payload_buf = nvx_byte_buf_from_array(payload.data(), payload.size());
    nvx_event_stream_message message;
    EXPECT_EQ(0, nvx_event_stream_message_init(&message, nvx_default_allocator(), &list, &payload_buf));
    // Copies the bytes out while the message still owns its buffer; the clean-up on the next line
    // ends that buffer's life.
    Bytes out(message.message_buffer.buffer, message.message_buffer.buffer + message.message_buffer.len);
    nvx_event_stream_message_clean_up(&message);
    nvx_event_stream_headers_list_cleanup(&list);
    return out;
}

/* Text of a header as the tests compare it. */
std::string HeaderText(nvx_event_stream_header_value_pair *h) {
    // This overload reads a decoded header, and the one below formats the test's own description.
    // Both must give identical text for equal headers, so a change to the format has to be made in
    // both.
    std::string text = std::string(h->header_name, h->header_name_len) + "/" + std::to_string(h->header_value_type) + "/";
    switch (h->header_value_type) {
        case 0:
        case 1: text += std::to_string(nvx_event_stream_header_value_as_bool(h)); break;
        case 2: text += std::to_string(nvx_event_stream_header_value_as_byte(h)); break;
        case 3: text += std::to_string(nvx_event_stream_header_value_as_int16(h)); break;
        case 4: text += std::to_string(nvx_event_stream_header_value_as_int32(h)); break;
        case 5: text += std::to_string(nvx_event_stream_header_value_as_int64(h)); break;
        case 8: text += std::to_string(nvx_event_stream_header_value_as_timestamp(h)); break;
        case 9: {
            nvx_byte_buf uuid = nvx_event_stream_header_value_as_uuid(h);
            text += Hex(Bytes(uuid.buffer, uuid.buffer + uuid.len));
            break;
        }
        // Takes byte buffers (6) as well as strings (7); both are a length and raw bytes, so the
        // string accessor serves for either.
        default: {
            nvx_byte_buf value = nvx_event_stream_header_value_as_string(h);
            text += Hex(Bytes(value.buffer, value.buffer + value.len));
        }
    }
    return text;
}

// The expected side of the comparison: {"i32", 4, -2} gives "i32/4/-2", and {"t", 0} gives
// "t/0/1", because type 0 stands for true and the decoded side prints a bool as 1 or 0.
std::string HeaderText(const Header &h) {
    std::string text = h.name + "/" + std::to_string(h.type) + "/";
    if (h.type <= 1) return text + (h.type == 0 ? "1" : "0");
    if (h.type == 6 || h.type == 7 || h.type == 9) return text + Hex(h.bytes);
    return text + std::to_string(h.number);
}

/* Records the streaming decoder's callbacks. */
struct Events {
    // Prelude, header, payload and completion entries in the order they arrived. Errors are kept
    // out of this list and counted separately, so a test can check that nothing else was reported.
    std::vector<std::string> list;
    // Gathered over all pumps and not reset between messages, so with several messages in one
    // stream it holds their payloads end to end.
    Bytes payload;
    int errors = 0;
    std::string error_text;
    int error_code = 0;

    // Payload arrives in as many segments as the input was cut into. An entry is added just for
    // the final segment, with the total gathered so far, which makes the list the same however the
    // bytes were split.
    static void OnPayload(nvx_event_stream_streaming_decoder *, nvx_byte_buf *data, int8_t final_segment, void *user) {
        auto *self = static_cast<Events *>(user);
        self->payload.insert(self->payload.end(), data->buffer, data->buffer + data->len);
        if (final_segment) self->list.push_back("payload " + std::to_string(self->payload.size()));
    }
    static void OnPrelude(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *p, void *user) {
        static_cast<Events *>(user)->list.push_back(
            "prelude " + std::to_string(p->total_len) + " " + std::to_string(p->headers_len));
    }
    static void OnHeader(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *, nvx_event_stream_header_value_pair *h, void *user) {
        static_cast<Events *>(user)->list.push_back("header " + HeaderText(h));
    }
    static void OnComplete(nvx_event_stream_streaming_decoder *, uint32_t crc, void *user) {
        static_cast<Events *>(user)->list.push_back("complete " + std::to_string(crc));
    }
    // Copies the text into a string, so it can still be read after the decoder has been cleaned
    // up.
    static void OnError(nvx_event_stream_streaming_decoder *, nvx_event_stream_message_prelude *, int code, const char *text, void *user) {
        auto *self = static_cast<Events *>(user);
        self->errors++;
        self->error_code = code;
        self->error_text = text;
    }
};

/* Pumps the bytes in pieces ending at the given offsets. Returns the pump result and the events. */
int Pump(const Bytes &bytes, const std::vector<size_t> &splits, Events *events, int *error = nullptr) {
    // The callbacks are given by position, so their order must match the options struct; the last
    // member is the user pointer that each callback casts back to Events.
    nvx_event_stream_streaming_decoder_options options = {
        Events::OnPayload, Events::OnPrelude, Events::OnHeader, Events::OnComplete, Events::OnError, events};
    nvx_event_stream_streaming_decoder decoder;
    nvx_event_stream_streaming_decoder_init_from_options(&decoder, nvx_default_allocator(), &options);
    size_t start = 0;
    std::vector<size_t> ends = splits;
    // The end of the data is added as a last offset, so an empty split list means one pump with
    // everything. Offset 20 on an 80-byte message gives pieces of 20 and 60 bytes.
    ends.push_back(bytes.size());
    int result = 0;
    for (size_t end : ends) {
        // Offsets have to rise; one that lies before the current position is skipped, since end -
        // start would wrap around. An offset equal to the position pumps an empty piece.
        if (end < start) continue;
        nvx_byte_buf piece = nvx_byte_buf_from_array(bytes.data() + start, end - start);
        result = nvx_event_stream_streaming_decoder_pump(&decoder, &piece);
        if (result) {
            // The error is fetched straight after the failing pump and before the clean-up, so
            // that no later library call can replace it. Pumping stops at the first failure.
            if (error) *error = nvx_last_error();
            break;
        }
        start = end;
    }
    nvx_event_stream_streaming_decoder_clean_up(&decoder);
    return result;
}

// Supplies four messages: one header of each type, headers at their size limits, a large payload,
// and a message with neither headers nor payload.
std::vector<Message> TypedMessages() {
    Bytes uuid = FromHex("00112233445566778899aabbccddeeff");
    std::vector<Message> messages;
    Message all_types;
    all_types.headers = {
        {"t", 0},
        {"f", 1},
        {"byte", 2, -2},
        {"i16", 3, -30000},
        {"i32", 4, -2},
        {"i64", 5, INT64_MIN + 5},
        {"buf", 6, 0, FromHex("00ff10")},
        {"str", 7, 0, Bytes{'h', 'i'}},
        {"ts", 8, 1700000000123},
        {"uuid", 9, 0, uuid},
    };
    all_types.payload_len = 100;
    all_types.payload_seed = 3;
    messages.push_back(all_types);

    // A 255-byte name and a 32767-byte value are the largest the builders accept;
    // HeaderLimitsAndCounts shows 256 and 32768 being refused. Empty names and empty values cover
    // the other end.
    Message limits;
    limits.headers = {
        {std::string(255, 'n'), 7, 0, Bytes(32767, 'v')},
        {"", 7, 0, Bytes()},
        {"empty-buf", 6, 0, Bytes()},
        {std::string(255, 'b'), 6, 0, Payload(32767, 9)},
    };
    messages.push_back(limits);

    Message big;
    big.headers = {{":message-type", 7, 0, Bytes{'e', 'v', 'e', 'n', 't'}}};
    // 1 << 20 is 1048576 bytes, so with random steps of at most 40000 the payload reaches the
    // decoder in at least 27 pieces.
    big.payload_len = 1 << 20;
    big.payload_seed = 77;
    messages.push_back(big);

    messages.push_back(Message{});
    return messages;
}

// Compares the library's encoding with the oracle's, then decodes the oracle's bytes and not the
// library's own, so that an error made alike in encoder and decoder cannot cancel out.
TEST(EventStream, MessagesMatchTheOracleAndRoundTrip) {
    std::vector<Message> messages = TypedMessages();
    std::vector<Bytes> oracle = OracleBytes(messages);
    ASSERT_EQ(messages.size(), oracle.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        const Message &m = messages[i];
        EXPECT_EQ(oracle[i], Encode(m));

        // Sixteen bytes are fixed: 12 for the prelude with its checksum and 4 for the message
        // checksum. What is left after the payload is the headers section, so an empty message
        // gives "prelude 16 0".
        std::vector<std::string> expected = {
            "prelude " + std::to_string(oracle[i].size()) + " " +
            std::to_string(oracle[i].size() - 16 - m.payload_len)};
        for (const Header &h : m.headers) expected.push_back("header " + HeaderText(h));
        // A message without payload is expected to give no payload entry at all, not an entry of
        // size 0.
        if (m.payload_len) expected.push_back("payload " + std::to_string(m.payload_len));
        // The message checksum is the last four bytes, most significant first. The casts come
        // before the shifts because a byte promoted to int could overflow when shifted by 24.
        uint32_t crc = (uint32_t)oracle[i][oracle[i].size() - 4] << 24 | (uint32_t)oracle[i][oracle[i].size() - 3] << 16 |
                       (uint32_t)oracle[i][oracle[i].size() - 2] << 8 | oracle[i][oracle[i].size() - 1];
        expected.push_back("complete " + std::to_string(crc));

        // Each entry is one list of split offsets. The first is empty, meaning a single pump;
        // one-byte pieces and random pieces are added below, and all three must give the same
        // events.
        std::vector<std::vector<size_t>> ways = {{}};
        std::vector<size_t> bytes;
        for (size_t b = 1; b < oracle[i].size(); ++b) bytes.push_back(b);
        ways.push_back(bytes);
        // Seeded with the message index, so a failing split comes out the same on the next run.
        std::mt19937 rng(static_cast<unsigned>(i));
        std::vector<size_t> random;
        // Each step is 1 to 40000 bytes, so offsets rise strictly and stay inside the message; a
        // short message may well get no split here.
        for (size_t at = 0; (at += 1 + rng() % 40000) < oracle[i].size();) random.push_back(at);
        ways.push_back(random);
        for (const auto &way : ways) {
            Events events;
            ASSERT_EQ(0, Pump(oracle[i], way, &events));
            EXPECT_EQ(expected, events.list);
            EXPECT_EQ(Payload(m.payload_len, m.payload_seed), events.payload);
            EXPECT_EQ(0, events.errors);
        }

        /* The same bytes checked and read from one buffer. */
        nvx_byte_buf buffer = nvx_byte_buf_from_array(oracle[i].data(), oracle[i].size());
        nvx_event_stream_message message;
        ASSERT_EQ(0, nvx_event_stream_message_from_buffer(&message, nvx_default_allocator(), &buffer));
        EXPECT_EQ(oracle[i].size(), nvx_event_stream_message_total_length(&message));
        EXPECT_EQ(m.payload_len, nvx_event_stream_message_payload_len(&message));
        EXPECT_EQ(crc, nvx_event_stream_message_message_crc(&message));
        nvx_array_list headers;
        nvx_event_stream_headers_list_init(&headers, nvx_default_allocator());
        ASSERT_EQ(0, nvx_event_stream_message_headers(&message, &headers));
        ASSERT_EQ(m.headers.size(), nvx_array_list_length(&headers));
        for (size_t h = 0; h < m.headers.size(); ++h) {
            nvx_event_stream_header_value_pair *pair = nullptr;
            // Yields a pointer to the element inside the list, so the comparison has to come
            // before the list is cleaned up.
            nvx_array_list_get_at_ptr(&headers, reinterpret_cast<void **>(&pair), h);
            EXPECT_EQ(HeaderText(m.headers[h]), HeaderText(pair));
        }
        nvx_event_stream_headers_list_cleanup(&headers);
        nvx_event_stream_message_clean_up(&message);

        nvx_event_stream_message copy;
        ASSERT_EQ(0, nvx_event_stream_message_from_buffer_copy(&copy, nvx_default_allocator(), &buffer));
        // A different address from the input shows that the copying form made its own buffer.
        EXPECT_NE(oracle[i].data(), nvx_event_stream_message_buffer(&copy));
        nvx_event_stream_message_clean_up(&copy);
    }
}

TEST(EventStream, EmptyMessageBytes) {
    // Reads as total length 0x10 = 16, headers length 0, prelude checksum 05c248eb and message
    // checksum 7d98c8ff.
    EXPECT_EQ("000000100000000005c248eb7d98c8ff", Hex(Encode(Message{})));
}

TEST(EventStream, TwoMessagesInOnePump) {
    Message a;
    a.headers = {{"x", 4, 7}};
    a.payload_len = 5;
    Bytes both = Encode(a);
    Bytes second = Encode(Message{});
    both.insert(both.end(), second.begin(), second.end());
    Events events;
    ASSERT_EQ(0, Pump(both, {}, &events));
    // The first message gives prelude, header, payload and complete; the second has neither
    // headers nor payload and gives prelude and complete. Entry 4 is therefore where the decoder
    // starts afresh inside the same pump.
    ASSERT_EQ(6u, events.list.size());
    EXPECT_EQ("prelude 16 0", events.list[4]);
    EXPECT_EQ(0u, events.list[5].find("complete"));
}

TEST(EventStream, StreamingDecoderFailures) {
    const Bytes empty = Encode(Message{});

    /* A flipped prelude checksum byte: only on_error, with both values. */
    Bytes flipped = empty;
    // Byte 8 is the first byte of the prelude checksum, after two four-byte lengths. Flipping its
    // lowest bit turns 05 into 04, the difference seen in the error text below.
    flipped[8] ^= 0x01;
    Events events;
    int error = 0;
    EXPECT_EQ(-1, Pump(flipped, {}, &events, &error));
    EXPECT_EQ(0x1003, error);
    EXPECT_EQ(1, events.errors);
    EXPECT_EQ(0x1003, events.error_code);
    EXPECT_EQ("CRC Mismatch. prelude_crc was 0x04C248EB, but computed 0x05C248EB", events.error_text);
    EXPECT_TRUE(events.list.empty());

    /* Preludes with bad lengths (and right checksums). */
    struct LengthCase {
        // The values sit just past a limit. 15 is below the 16 fixed bytes; 40 leaves 40 - 16 = 24
        // for headers, so 25 is one too many; 25165825 is 24 * 1024 * 1024 + 1. The last case also
        // has headers that do not fit in 40 bytes, yet it expects the field-size error, so that
        // check has to come first.
        uint32_t total;
        uint32_t headers;
        int code;
        const char *text;
    } lengths[] = {
        {15, 0, 0x1000, "Message length too short"},
        {40, 25, 0x1005, "Invalid message headers length"},
        {25165825, 0, 0x1002, "Maximum message field size exceeded"},
        {40, 25165825, 0x1002, "Maximum message field size exceeded"},
    };
    for (const LengthCase &c : lengths) {
        SCOPED_TRACE(c.text);
        Bytes probe = {
            static_cast<uint8_t>(c.total >> 24), static_cast<uint8_t>(c.total >> 16), static_cast<uint8_t>(c.total >> 8),
            static_cast<uint8_t>(c.total), static_cast<uint8_t>(c.headers >> 24), static_cast<uint8_t>(c.headers >> 16),
            static_cast<uint8_t>(c.headers >> 8), static_cast<uint8_t>(c.headers)};
        // The checksum covers the two length fields and is appended big-endian. It has to be
        // right, or the decoder would report a checksum mismatch and not the length. Twelve bytes
        // are enough, as the lengths are judged before anything after the prelude arrives.
        uint32_t crc = nvx_checksums_crc32_ex(probe.data(), 8, 0);
        for (int shift = 24; shift >= 0; shift -= 8) probe.push_back(static_cast<uint8_t>(crc >> shift));
        Events second;
        EXPECT_EQ(-1, Pump(probe, {}, &second, &error));
        EXPECT_EQ(c.code, error);
        EXPECT_EQ(c.code, second.error_code);
        EXPECT_EQ(c.text, second.error_text);
    }

    /* Unknown type and oversized value length: the error alone, no on_error. */
    Message typed;
    typed.headers = {{"a", 7, 0, Bytes{'x'}}};
    Bytes unknown = Encode(typed);
    // Past the 12-byte prelude come the name length and the name "a", so the type is at offset 14;
    // 10 is one above the highest known type. The message checksum is now wrong too, but the type
    // error comes first because the checksum stands at the end.
    unknown[12 + 1 + 1] = 10;
    Events unknown_events;
    EXPECT_EQ(-1, Pump(unknown, {}, &unknown_events, &error));
    EXPECT_EQ(0x1006, error);
    EXPECT_EQ(0, unknown_events.errors);

    Bytes too_long = Encode(typed);
    // Offsets 15 and 16 hold the value length, most significant byte first. 0x8000 is 32768, one
    // more than a value may have.
    too_long[12 + 3] = 0x80;
    too_long[12 + 4] = 0x00;
    Events long_events;
    EXPECT_EQ(-1, Pump(too_long, {}, &long_events, &error));
    EXPECT_EQ(0x1005, error);
    EXPECT_EQ(0, long_events.errors);

    /* A flipped payload byte: the payload is delivered, then the checksum fails. */
    Message with_payload;
    with_payload.payload_len = 64;
    Bytes corrupt = Encode(with_payload);
    // With no headers the payload starts at offset 12, so offset 30 is payload byte 18. The split
    // at 20 delivers 8 payload bytes in the first pump and 56 in the second.
    corrupt[30] ^= 0x40;
    Events corrupt_events;
    EXPECT_EQ(-1, Pump(corrupt, {20}, &corrupt_events, &error));
    EXPECT_EQ(0x1004, error);
    EXPECT_EQ(1, corrupt_events.errors);
    EXPECT_EQ(0u, corrupt_events.error_text.find("CRC Mismatch. message_crc was 0x"));
    EXPECT_EQ(64u, corrupt_events.payload.size());
    // The payload entry being last shows that no completion was reported for the corrupt message.
    // A receiver thus has the payload in hand before learning that it is bad.
    EXPECT_EQ("payload 64", corrupt_events.list.back());
}

TEST(EventStream, HeaderRunningPastItsSectionIsIllegal) {
    /* A prelude that declares 3 header bytes before a 5-byte header, checksums made to match. */
    Message m;
    // Encodes as 02 61 62 01, a name length, two name bytes and the type, so a declared section of
    // 3 bytes ends just before the type byte.
    m.headers = {{"ab", 1}};
    m.payload_len = 10;
    Bytes bytes = Encode(m);
    /* Rebuild with headers_len 3 through the oracle, which writes what it is told. */
    Bytes body(bytes.begin() + 12, bytes.end() - 4);
    std::ostringstream script;
    // The script uses single quotes throughout because the shell command wraps it in double
    // quotes. Both checksums are recomputed, so the declared headers length is the one thing wrong
    // with the message.
    script << "import struct,zlib,sys\n"
           << "body=bytes.fromhex('" << Hex(body) << "')\n"
           << "p=struct.pack('>II',16+len(body),3)\np+=struct.pack('>I',zlib.crc32(p))\n"
           << "m=p+body\nprint((m+struct.pack('>I',zlib.crc32(m))).hex())\n";
    std::string command = "python3 -c \"" + script.str() + "\"";
    FILE *pipe = popen(command.c_str(), "r");
    char line[4096] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof(line), pipe));
    pclose(pipe);
    Bytes crafted = FromHex(std::string(line));
    Events events;
    int error = 0;
    EXPECT_EQ(-1, Pump(crafted, {}, &events, &error));
    // The header that overruns its section is refused with its own code, and as with the other
    // header errors above on_error is not called.
    EXPECT_EQ(0x1007, error);
    EXPECT_EQ(0, events.errors);
}

TEST(EventStream, SplitStringValueIsDeliveredOnceWhole) {
    Message m;
    m.headers = {{"k", 7, 0, Payload(1000, 1)}};
    Bytes bytes = Encode(m);
    Events events;
    // The split falls at offset 27: prelude 12, name length 1, name 1, type 1, value length 2,
    // then 10 of the 1000 value bytes. The three events expected are prelude, one whole header and
    // complete.
    ASSERT_EQ(0, Pump(bytes, {12 + 1 + 1 + 1 + 2 + 10}, &events));
    ASSERT_EQ(3u, events.list.size());
    EXPECT_EQ("header " + HeaderText(m.headers[0]), events.list[1]);

    /* Clean-up in the middle of a split value frees its copy. */
    nvx_event_stream_streaming_decoder decoder;
    // Initialised without callbacks, since this part is about releasing a partly received value
    // and not about events.
    nvx_event_stream_streaming_decoder_init(&decoder, nvx_default_allocator(), nullptr, nullptr, nullptr, nullptr, nullptr);
    nvx_byte_buf first = nvx_byte_buf_from_array(bytes.data(), 12 + 1 + 1 + 1 + 2 + 10);
    ASSERT_EQ(0, nvx_event_stream_streaming_decoder_pump(&decoder, &first));
    nvx_event_stream_streaming_decoder_clean_up(&decoder);
    nvx_byte_buf none = nvx_byte_buf_from_array(nullptr, 0);
    // An empty piece pumped after the clean-up must still return success.
    EXPECT_EQ(0, nvx_event_stream_streaming_decoder_pump(&decoder, &none));
}

TEST(EventStream, MessageFromBufferChecks) {
    Message m;
    m.headers = {{"h", 4, -2}};
    m.payload_len = 8;
    Bytes good = Encode(m);
    /* int32 -2 on the wire */
    EXPECT_EQ("fffffffe", Hex(Bytes(good.begin() + 12 + 3, good.begin() + 12 + 7)));

    struct Case {
        const char *name;
        Bytes bytes;
        int code;
    };
    Bytes prelude_flip = good;
    prelude_flip[6] ^= 1; /* the headers length: the prelude checksum no longer matches */
    Bytes body_flip = good;
    // Offset 14 is the header's type byte, which goes from 4 to 5. That is still a known type, so
    // it is the message checksum that has to catch the change.
    body_flip[14] ^= 1;
    // The prelude still declares 12 + 7 + 8 + 4 = 31 bytes while the buffer holds 30, and the two
    // must agree.
    Bytes short_by_one(good.begin(), good.end() - 1);
    std::vector<Case> cases = {
        {"15 bytes", Bytes(15, 0), 0x1000},
        {"length differs", short_by_one, 0x1000},
        {"prelude byte", prelude_flip, 0x1003},
        {"header byte", body_flip, 0x1004},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_byte_buf buffer = nvx_byte_buf_from_array(c.bytes.data(), c.bytes.size());
        nvx_event_stream_message message;
        EXPECT_EQ(-1, nvx_event_stream_message_from_buffer(&message, nvx_default_allocator(), &buffer));
        EXPECT_EQ(c.code, nvx_last_error());
    }
}

TEST(EventStream, HeaderLimitsAndCounts) {
    nvx_array_list list;
    nvx_event_stream_headers_list_init(&list, nvx_default_allocator());
    Bytes big(32768, 'x');
    EXPECT_EQ(-1, nvx_event_stream_add_string_header_by_cursor(
                      &list, nvx_byte_cursor_from_c_str("s"), nvx_byte_cursor_from_array(big.data(), 32768)));
    EXPECT_EQ(0x1005, nvx_last_error());
    EXPECT_EQ(0, nvx_event_stream_add_string_header_by_cursor(
                     &list, nvx_byte_cursor_from_c_str("s"), nvx_byte_cursor_from_array(big.data(), 32767)));
    // A name's length takes one byte on the wire, so 255 is the longest that can be written and
    // 256 has to be refused.
    std::string long_name(256, 'n');
    EXPECT_EQ(-1, nvx_event_stream_add_int32_header_by_cursor(&list, nvx_byte_cursor_from_c_str(long_name.c_str()), 1));
    // A UUID value must be exactly 16 bytes; 15 is one short.
    EXPECT_EQ(-1, nvx_event_stream_add_uuid_header_by_cursor(
                      &list, nvx_byte_cursor_from_c_str("u"), nvx_byte_cursor_from_array(big.data(), 15)));
    // The value is a one-character literal with a claimed length of 0x8000, so it must be refused
    // on the length alone, before the value is read.
    EXPECT_EQ(-1, nvx_event_stream_add_string_header(&list, "s", 1, "v", 0x8000, 1));
    EXPECT_EQ(0x1005, nvx_last_error());
    EXPECT_EQ(0, nvx_event_stream_add_string_header(&list, "b", 1, "borrowed", 8, 0));
    nvx_event_stream_headers_list_cleanup(&list);

    /* 1,024 headers in a section are read, 1,025 are refused. */
    for (size_t count : {size_t(1024), size_t(1025)}) {
        Bytes section;
        for (size_t i = 0; i < count; ++i) {
            // The smallest header with a name: length 1, "h" and type 0, which has no value. 1024
            // of them make a section of 3072 bytes, so the count is what is being limited here and
            // not the size.
            section.push_back(1);
            section.push_back('h');
            section.push_back(0);
        }
        nvx_array_list read;
        nvx_event_stream_headers_list_init(&read, nvx_default_allocator());
        int result = nvx_event_stream_read_headers_from_buffer(&read, section.data(), section.size());
        if (count == 1024) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(1024u, nvx_array_list_length(&read));
        } else {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(0x100C, nvx_last_error());
        }
        nvx_event_stream_headers_list_cleanup(&read);
    }

    /* A section with a type above 9 is refused; a truncated one too. */
    struct Bad {
        // In turn: type 10 followed by a valid header, a value length of 0x8000, a value of 5
        // bytes with 1 present, a name of 5 bytes with 1 present, and an int32 with 2 of its 4
        // bytes.
        Bytes section;
        int code;
    } bad[] = {
        {Bytes{1, 'h', 10, 1, 'g', 0}, 0x1006},
        {Bytes{1, 'h', 7, 0x80, 0x00}, 0x1005},
        {Bytes{1, 'h', 7, 0x00, 0x05, 'a'}, 0x1000},
        {Bytes{5, 'h'}, 0x1000},
        {Bytes{1, 'h', 4, 0, 0}, 0x1000},
    };
    for (const Bad &b : bad) {
        nvx_array_list read;
        nvx_event_stream_headers_list_init(&read, nvx_default_allocator());
        EXPECT_EQ(-1, nvx_event_stream_read_headers_from_buffer(&read, b.section.data(), b.section.size()));
        EXPECT_EQ(b.code, nvx_last_error());
        nvx_event_stream_headers_list_cleanup(&read);
    }
}

TEST(EventStream, HeaderBuildersAndWriters) {
    nvx_event_stream_header_value_pair str =
        nvx_event_stream_create_string_header(nvx_byte_cursor_from_c_str("name"), nvx_byte_cursor_from_c_str("value"));
    EXPECT_EQ("name/7/" + Hex(Bytes{'v', 'a', 'l', 'u', 'e'}), HeaderText(&str));
    nvx_event_stream_header_value_pair i32 = nvx_event_stream_create_int32_header(nvx_byte_cursor_from_c_str("n"), -2);
    EXPECT_EQ(-2, nvx_event_stream_header_value_as_int32(&i32));
    EXPECT_EQ(4, nvx_event_stream_header_value_length(&i32));
    nvx_byte_buf name = nvx_event_stream_header_name(&i32);
    EXPECT_EQ(1u, name.len);

    nvx_array_list list;
    nvx_event_stream_headers_list_init(&list, nvx_default_allocator());
    ASSERT_EQ(0, nvx_event_stream_add_header(&list, &str));
    ASSERT_EQ(0, nvx_event_stream_add_bool_header(&list, "t", 1, 1));
    ASSERT_EQ(0, nvx_event_stream_add_int16_header(&list, "s", 1, 258));
    uint32_t len = nvx_event_stream_compute_headers_required_buffer_len(&list);
    // The string header takes 1+4+1+2+5 = 13 bytes, the bool 1+1+1 = 3 and the int16 1+1+1+2 = 5,
    // 21 in all. Value lengths are written for variable-length types and not for the fixed ones.
    EXPECT_EQ(uint32_t(1 + 4 + 1 + 2 + 5 + 1 + 1 + 1 + 1 + 1 + 1 + 2), len);
    Bytes out(len);
    // This writer is not told how big the destination is, so the buffer has to be sized from the
    // computed length first.
    EXPECT_EQ(len, nvx_event_stream_write_headers_to_buffer(&list, out.data()));
    Bytes small(len - 1);
    // Starts with length 0 and a capacity of 20, one byte too few, so the bounded writer must fail
    // and not cut the headers short.
    nvx_byte_buf small_buf = nvx_byte_buf_from_empty_array(small.data(), small.size());
    EXPECT_EQ(-1, nvx_event_stream_write_headers_to_buffer_safe(&list, &small_buf));
    EXPECT_EQ(0x1001, nvx_last_error());
    EXPECT_EQ(0u, nvx_event_stream_compute_headers_required_buffer_len(nullptr));
    nvx_event_stream_headers_list_cleanup(&list);
}

TEST(EventStream, DebugDump) {
    Message m;
    m.headers = {{"s", 7, 0, Bytes{'h', 'i'}}, {"b", 0}, {"n", 4, -2}};
    m.payload_len = 3;
    Bytes bytes = Encode(m);
    nvx_byte_buf buffer = nvx_byte_buf_from_array(bytes.data(), bytes.size());
    nvx_event_stream_message message;
    ASSERT_EQ(0, nvx_event_stream_message_from_buffer(&message, nvx_default_allocator(), &buffer));
    char *text = nullptr;
    size_t size = 0;
    FILE *memory = open_memstream(&text, &size);
    EXPECT_EQ(0, nvx_event_stream_message_to_debug_str(memory, &message));
    // open_memstream sets text and size when the stream is flushed or closed, so the dump is read
    // after fclose. The buffer belongs to the caller and is released with free.
    fclose(memory);
    std::string dump(text, size);
    free(text);
    // Strings and the payload are dumped as base64: "hi" is aGk=, and the payload bytes 00 83 06
    // are AIMG. Bools and numbers appear as plain JSON values.
    EXPECT_NE(std::string::npos, dump.find("\"value\": \"aGk=\"")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\"value\": true")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\"value\": -2")) << dump;
    EXPECT_NE(std::string::npos, dump.find("\"payload\": \"AIMG\"")) << dump;
    EXPECT_NE(std::string::npos, dump.find("  \"total_length\": " + std::to_string(bytes.size()) + ",")) << dump;
}

TEST(EventStream, ErrorTable) {
    // The debug form puts the library and constant names before the message, while nvx_error_str
    // gives the message alone.
    EXPECT_STREQ(
        "libnvx-c-event-stream: NVX_ERROR_EVENT_STREAM_MESSAGE_TOO_MANY_HEADERS, message contained too many headers",
        nvx_error_debug_str(0x100C));
    EXPECT_STREQ("Buffer length mismatch", nvx_error_str(0x1000));
}

}  // namespace
