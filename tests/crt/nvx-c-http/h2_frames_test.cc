/*
 * Tests the HTTP/2 frame encoder and decoder at the level of bytes on the wire. Decoder tests put
 * frames together by hand, run them through a decoder whose callbacks write each event down as a
 * line of text, and compare those lines and the final error with what is expected. Most of those
 * inputs are decoded twice, whole and one byte at a time, so that a result cannot depend on where
 * the input was cut. Encoder tests go the other way: they encode frame objects or body streams
 * into buffers, some far too small, and compare the output with a hand-made 9-byte prefix and
 * payload. One large header block makes the full trip, from encoder to decoder.
 */
#include "http_test_util.h"

#include <nvx/common/error.h>
#include <nvx/http/private/h2_decoder.h>
#include <nvx/io/stream.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace h2_frames_test {

namespace {

using http_test::CapturingLogger;
using http_test::Cur;
using http_test::Str;
using Bytes = std::vector<uint8_t>;
using List = std::vector<std::pair<std::string, std::string>>;

/* ---- Building frames by hand ---- */

void Be(Bytes &out, uint64_t value, int bytes) {
    // Network byte order, most significant byte first: value 1000 in 4 bytes goes out as 00 00 03
    // e8. Bits above the requested width are dropped without notice, so a 3-byte length holds at
    // most 2^24 - 1.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Lays out the 9-byte prefix (3-byte length, type, flags, 4-byte stream id) and then the payload.
// Nothing is checked, which the error cases rely on: a PING of 7 bytes or DATA on stream 0 comes
// out just as asked. The length always matches the payload; use Prefix() for a prefix without one.
Bytes Frame(uint8_t type, uint8_t flags, uint32_t stream_id, const Bytes &payload) {
    Bytes out;
    Be(out, payload.size(), 3);
    out.push_back(type);
    out.push_back(flags);
    Be(out, stream_id, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Each setting takes 6 bytes, a 2-byte id and a 4-byte value, in the order given; repeated,
// unknown and illegal ids or values are written as they are. The frame has type 4, no ACK flag and
// stream 0. An empty list gives a valid SETTINGS frame with no payload.
Bytes Settings(const std::vector<std::pair<uint16_t, uint32_t>> &settings) {
    Bytes payload;
    for (const auto &s : settings) {
        Be(payload, s.first, 2);
        Be(payload, s.second, 4);
    }
    return Frame(4, 0, 0, payload);
}

// Joins frames into one input, and also pieces of one payload, such as a pad length, the data and
// the padding.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ToBytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

/* A header block encoded with a fresh HPACK encoder, raw strings, each field a literal without indexing. */
Bytes Block(const List &fields) {
    // A new encoder for each block means no dynamic table entry carries over, so blocks can be
    // decoded in any order and by any decoder.
    nvx_hpack_encoder encoder;
    nvx_hpack_encoder_init(&encoder, nvx_default_allocator(), nullptr);
    // With Huffman coding off, a block's size and the place of each byte in it can be counted by
    // hand; ContinuationSequencing cuts a block at a fixed offset on that basis.
    nvx_hpack_encoder_set_huffman_mode(&encoder, NVX_HPACK_HUFFMAN_NEVER);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 64);
    for (const auto &f : fields) {
        // Index 0 in a 4-bit prefix under the pattern 0000 is the single byte 0x00: a literal
        // without indexing whose name follows as a string. Names are never looked up in the static
        // table, so even ":status" is spelled out.
        nvx_hpack_encode_integer(0, 0x00, 4, &out);
        nvx_hpack_encode_string(&encoder, Cur(f.first), &out);
        nvx_hpack_encode_string(&encoder, Cur(f.second), &out);
    }
    // The bytes must be copied before the clean-up below frees the buffer.
    Bytes bytes(out.buffer, out.buffer + out.len);
    nvx_byte_buf_clean_up(&out);
    nvx_hpack_encoder_clean_up(&encoder);
    return bytes;
}

/* ---- Recording decoder callbacks ---- */

const char *BlockName(nvx_http_header_block block) {
    switch (block) {
        case NVX_HTTP_HEADER_BLOCK_MAIN:
            return "main";
        case NVX_HTTP_HEADER_BLOCK_INFORMATIONAL:
            return "info";
        // Stands for the remaining kind, trailers; a value outside the enum would be shown as
        // "trailing" too.
        default:
            return "trailing";
    }
}

// Turns callbacks into text so that a whole decode can be compared as a list of strings. One
// callback gives one line, apart from DATA pieces, which are merged. It can also play a failing
// user: the callback whose event starts with fail_on returns an error, after the event has been
// recorded.
struct Recorder {
    std::vector<std::string> events;
    std::string fail_on; /* event prefix whose callback fails */

    nvx_h2err Add(std::string event) {
        // An empty fail_on would be a prefix of any event, so it has to be ruled out first to mean
        // "never fail".
        bool fail = !fail_on.empty() && event.rfind(fail_on, 0) == 0;
        /* DATA arrives in pieces that depend on how the input was cut: join them. */
        if (event.rfind("data ", 0) == 0 && !events.empty() && events.back().rfind("data ", 0) == 0) {
            // The search starts at 5, just past "data ", so it finds the space after the stream
            // id. For "data 1 abc" that is position 6, and the compared part is "data 1 ": pieces
            // are joined only for the same stream and only when no other event came between them.
            // "data_begin" and "data_end" do not match "data " and so keep frames apart.
            auto space = event.find(' ', 5);
            if (events.back().substr(0, space + 1) == event.substr(0, space + 1)) {
                events.back() += event.substr(space + 1);
                return fail ? nvx_h2err_from_h2_code(NVX_HTTP2_ERR_INTERNAL_ERROR) : NVX_H2ERR_SUCCESS;
            }
        }
        events.push_back(std::move(event));
        return fail ? nvx_h2err_from_nvx_code(NVX_ERROR_HTTP_CALLBACK_FAILURE) : NVX_H2ERR_SUCCESS;
    }

    static Recorder *R(void *u) { return static_cast<Recorder *>(u); }

    // The entries are matched to the callbacks by position, so their order must follow the
    // struct's own. The lambdas capture nothing, which lets them become plain function pointers;
    // the Recorder reaches them through the userdata argument. The table is static, so the
    // returned pointer stays good for any decoder.
    static const nvx_h2_decoder_vtable *Vtable() {
        static const nvx_h2_decoder_vtable vtable = {
            [](uint32_t id, void *u) { return R(u)->Add("headers_begin " + std::to_string(id)); },
            [](uint32_t id, const nvx_http_header *h, nvx_http_header_name e, nvx_http_header_block b, void *u) {
                // Gives, for example, "header 1 :status=200 5 main": stream, name=value, the
                // number of the header name enum, and the kind of block. Names the enum does not
                // know, such as "x-a", show up as 0 in the tests below.
                return R(u)->Add(
                    "header " + std::to_string(id) + " " + Str(h->name) + "=" + Str(h->value) + " " +
                    std::to_string(static_cast<int>(e)) + " " + BlockName(b));
            },
            [](uint32_t id, bool malformed, nvx_http_header_block b, void *u) {
                return R(u)->Add(
                    "headers_end " + std::to_string(id) + (malformed ? " malformed " : " ok ") + BlockName(b));
            },
            [](uint32_t id, uint32_t promised, void *u) {
                return R(u)->Add("push_begin " + std::to_string(id) + " " + std::to_string(promised));
            },
            [](uint32_t id, const nvx_http_header *h, nvx_http_header_name, void *u) {
                // The id here is the stream the PUSH_PROMISE arrived on, not the promised one,
                // which appears in push_begin alone.
                return R(u)->Add("push_header " + std::to_string(id) + " " + Str(h->name) + "=" + Str(h->value));
            },
            [](uint32_t id, bool malformed, void *u) {
                return R(u)->Add("push_end " + std::to_string(id) + (malformed ? " malformed" : " ok"));
            },
            [](uint32_t id, uint32_t len, uint32_t padding, bool end_stream, void *u) {
                // The length is that of the whole payload, and the padding count includes the pad
                // length byte. 6 bytes of data with 3 of padding give "data_begin 1 10 4 end": 1 +
                // 6 + 3 = 10 in all, 1 + 3 = 4 of them padding.
                return R(u)->Add(
                    "data_begin " + std::to_string(id) + " " + std::to_string(len) + " " + std::to_string(padding) +
                    (end_stream ? " end" : ""));
            },
            [](uint32_t id, nvx_byte_cursor data, void *u) { return R(u)->Add("data " + std::to_string(id) + " " + Str(data)); },
            [](uint32_t id, void *u) { return R(u)->Add("data_end " + std::to_string(id)); },
            [](uint32_t id, void *u) { return R(u)->Add("end_stream " + std::to_string(id)); },
            [](uint32_t id, uint32_t code, void *u) {
                return R(u)->Add("rst " + std::to_string(id) + " " + std::to_string(code));
            },
            [](uint8_t data[8], void *u) { return R(u)->Add("ping_ack " + std::string(data, data + 8)); },
            [](uint8_t data[8], void *u) { return R(u)->Add("ping " + std::string(data, data + 8)); },
            [](void *u) { return R(u)->Add("settings_ack"); },
            [](const nvx_http2_setting *s, size_t n, void *u) {
                std::string text = "settings";
                // Settings are listed in the order of the frame, duplicates included. A frame
                // without any gives the bare word "settings", which is the first event of most
                // decodes here.
                for (size_t i = 0; i < n; ++i) text += " " + std::to_string(s[i].id) + "=" + std::to_string(s[i].value);
                return R(u)->Add(text);
            },
            [](uint32_t last, uint32_t code, nvx_byte_cursor debug, void *u) {
                return R(u)->Add("goaway " + std::to_string(last) + " " + std::to_string(code) + " " + Str(debug));
            },
            [](uint32_t id, uint32_t increment, void *u) {
                return R(u)->Add("window " + std::to_string(id) + " " + std::to_string(increment));
            },
            [](uint32_t id, uint32_t code, void *u) {
                return R(u)->Add("stream_error " + std::to_string(id) + " " + std::to_string(code));
            },
        };
        return &vtable;
    }
};

// What a decode leaves behind once its decoder is gone: the events up to the end or the first
// error, and that error or success.
struct DecodeResult {
    std::vector<std::string> events;
    nvx_h2err err;
};

/* Decodes the bytes in pieces of `step`; a client decoder unless is_server. */
DecodeResult Decode(const Bytes &bytes, size_t step = SIZE_MAX, bool is_server = false, const std::string &fail_on = "",
                    void (*configure)(nvx_h2_decoder *) = nullptr) {
    // The decoder holds a pointer to this recorder as userdata, so the recorder has to outlive it;
    // the decoder is destroyed below before the function returns.
    Recorder recorder;
    recorder.fail_on = fail_on;
    nvx_h2_decoder_params params = {};
    params.alloc = nvx_default_allocator();
    params.vtable = Recorder::Vtable();
    params.userdata = &recorder;
    params.is_server = is_server;
    nvx_h2_decoder *decoder = nvx_h2_decoder_new(&params);
    // Limits are changed before the first byte is decoded, so they hold for the whole input.
    if (configure) configure(decoder);
    nvx_h2err err = NVX_H2ERR_SUCCESS;
    // Stops at the first error, since a decoder is not fed again after one. Empty input never
    // enters the loop and counts as success. The step must be above 0, or the offset would not
    // move.
    for (size_t offset = 0; offset < bytes.size() && nvx_h2err_success(err);) {
        size_t take = std::min(step, bytes.size() - offset);
        nvx_byte_cursor in = nvx_byte_cursor_from_array(bytes.data() + offset, take);
        err = nvx_h2_decode(decoder, &in);
        if (nvx_h2err_success(err)) {
            // A successful call must use up all it was given: the decoder keeps partial frames
            // itself and does not hand bytes back. After an error the rest of the input is left
            // unchecked.
            EXPECT_EQ(0u, in.len);
        }
        offset += take;
    }
    nvx_h2_decoder_destroy(decoder);
    return {recorder.events, err};
}

/* Every case is decoded whole and byte by byte: both must give the same events and result. */
DecodeResult DecodeBothWays(const Bytes &bytes, bool is_server = false, void (*configure)(nvx_h2_decoder *) = nullptr) {
    // The comparison works because Recorder joins DATA pieces: byte by byte, "abcdef" arrives in
    // several callbacks yet is still recorded as one "data 1 abcdef". The checks do not stop the
    // test, and the result of the whole decode is what the caller goes on to examine.
    DecodeResult whole = Decode(bytes, SIZE_MAX, is_server, "", configure);
    DecodeResult bytewise = Decode(bytes, 1, is_server, "", configure);
    EXPECT_EQ(whole.events, bytewise.events);
    EXPECT_EQ(whole.err.h2_code, bytewise.err.h2_code);
    EXPECT_EQ(whole.err.nvx_code, bytewise.err.nvx_code);
    return whole;
}

// An empty SETTINGS frame, 9 bytes long. A connection has to open with SETTINGS, so nearly every
// decoder input starts with it, after the preface when the decoder is a server. It accounts for
// the "settings" event at index 0.
const Bytes kServerSettings = Settings({});

/* ---- Frame encoder ---- */

std::string EncodeWhole(nvx_h2_frame *frame, nvx_h2_frame_encoder *encoder = nullptr, size_t capacity = 1 << 20) {
    nvx_h2_frame_encoder local;
    if (!encoder) {
        nvx_h2_frame_encoder_init(&local, nvx_default_allocator(), nullptr);
        encoder = &local;
    }
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), capacity);
    bool complete = false;
    EXPECT_EQ(0, nvx_h2_encode_frame(encoder, frame, &out, &complete));
    EXPECT_TRUE(complete);
    std::string bytes(reinterpret_cast<char *>(out.buffer), out.len);
    nvx_byte_buf_clean_up(&out);
    nvx_h2_frame_destroy(frame);
    // Only the local encoder is cleaned up; one passed in still belongs to the caller.
    if (encoder == &local) nvx_h2_frame_encoder_clean_up(&local);
    return bytes;
}

// The 9 bytes that start a frame, as a string to compare encoder output with. Unlike Frame(), it
// takes the length as an argument, so the expected size is stated by the test and not derived from
// a payload.
std::string Prefix(uint32_t length, uint8_t type, uint8_t flags, uint32_t stream) {
    Bytes b;
    Be(b, length, 3);
    b.push_back(type);
    b.push_back(flags);
    Be(b, stream, 4);
    return std::string(b.begin(), b.end());
}

TEST(H2FrameEncoder, ControlFrames) {
    nvx_allocator *a = nvx_default_allocator();
    const uint8_t opaque[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::string ping = EncodeWhole(nvx_h2_frame_new_ping(a, false, opaque));
    // 9 bytes of prefix and the 8 opaque bytes.
    EXPECT_EQ(17u, ping.size());
    EXPECT_EQ(Prefix(8, 6, 0, 0) + std::string(opaque, opaque + 8), ping);
    nvx_h2_frame *ack = nvx_h2_frame_new_ping(a, true, opaque);
    // Must be read before EncodeWhole, which destroys the frame.
    EXPECT_TRUE(ack->high_priority);
    EXPECT_EQ(Prefix(8, 6, 1, 0) + std::string(opaque, opaque + 8), EncodeWhole(ack));

    EXPECT_EQ(Prefix(4, 3, 0, 5) + std::string("\0\0\0\x08", 4), EncodeWhole(nvx_h2_frame_new_rst_stream(a, 5, 8)));
    // RST_STREAM has no meaning for stream 0, the connection itself, so no frame is made.
    EXPECT_EQ(nullptr, nvx_h2_frame_new_rst_stream(a, 0, 8));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());

    EXPECT_EQ(Prefix(0, 4, 1, 0), EncodeWhole(nvx_h2_frame_new_settings(a, nullptr, 0, true)));
    nvx_http2_setting one = {4, 1000};
    // An ACK carries no settings, so asking for both is refused instead of dropping the settings.
    // The same setting without ACK is fine: id 4, value 1000, which is 0x3e8.
    EXPECT_EQ(nullptr, nvx_h2_frame_new_settings(a, &one, 1, true));
    EXPECT_EQ(Prefix(6, 4, 0, 0) + std::string("\0\x04\0\0\x03\xe8", 6), EncodeWhole(nvx_h2_frame_new_settings(a, &one, 1, false)));

    // The limit comes from the 16384-byte payload each peer must accept: 2730 settings take 16380
    // bytes, 2731 would take 16386. The vector holds one more than fits so that both sides of the
    // limit can be tried.
    std::vector<nvx_http2_setting> many(2731, nvx_http2_setting{1, 0});
    nvx_h2_frame *max = nvx_h2_frame_new_settings(a, many.data(), 2730, false);
    ASSERT_NE(nullptr, max);
    EXPECT_EQ(9u + 2730 * 6, EncodeWhole(max).size());
    {
        CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(nullptr, nvx_h2_frame_new_settings(a, many.data(), 2731, false));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
        EXPECT_TRUE(log.Contains("Cannot create SETTINGS frame with 2731 settings, the limit is 2730."));
    }

    EXPECT_EQ(
        Prefix(4, 8, 0, 0) + std::string("\x7f\xff\xff\xff", 4),
        EncodeWhole(nvx_h2_frame_new_window_update(a, 0, 2147483647u)));
    {
        CapturingLogger log(NVX_LL_ERROR);
        EXPECT_EQ(nullptr, nvx_h2_frame_new_window_update(a, 1, 2147483648u));
        EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
        EXPECT_TRUE(log.Contains("Window increment size 2147483648 exceeds HTTP/2 max 2147483647"));
    }

    EXPECT_EQ(
        Prefix(10, 7, 0, 0) + std::string("\0\0\0\x03\0\0\0\x01hi", 10),
        EncodeWhole(nvx_h2_frame_new_goaway(a, 3, 1, Cur("hi"))));
    {
        CapturingLogger log(NVX_LL_WARN);
        // A GOAWAY payload has 8 fixed bytes, the last stream id and the error code, which leaves
        // 16384 - 8 = 16376 for debug data. One byte more does not make the frame fail: it is sent
        // with the 8 fixed bytes alone and a warning is logged.
        std::string debug(16377, 'd');
        EXPECT_EQ(Prefix(8, 7, 0, 0) + std::string(8, '\0'), EncodeWhole(nvx_h2_frame_new_goaway(a, 0, 0, Cur(debug))));
        EXPECT_TRUE(log.Contains("Sending GOAWAY without debug-data. Debug-data size 16377 exceeds internal limit of 16376"));
        std::string fits(16376, 'd');
        EXPECT_EQ(9u + 8 + 16376, EncodeWhole(nvx_h2_frame_new_goaway(a, 0, 0, Cur(fits))).size());
    }

    // The exclusive flag is the top bit of the 4-byte dependency, so stream 3 becomes 80 00 00 03.
    // The weight goes out as the raw byte, 15 as 0x0f.
    nvx_h2_frame_priority_settings priority = {3, true, 15};
    EXPECT_EQ(Prefix(5, 2, 0, 5) + std::string("\x80\0\0\x03\x0f", 5), EncodeWhole(nvx_h2_frame_new_priority(a, 5, &priority)));
}

// A frame of 17 bytes goes through 5-byte buffers as 5, 5, 5 and 2, so the cuts fall inside the
// prefix as well as the payload. The encoder keeps its position between calls, and the caller has
// to pass the same frame until complete is set.
TEST(H2FrameEncoder, PrebuiltFrameResumesAtAnyByte) {
    const uint8_t opaque[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    nvx_h2_frame_encoder encoder;
    nvx_h2_frame_encoder_init(&encoder, nvx_default_allocator(), nullptr);
    nvx_h2_frame *ping = nvx_h2_frame_new_ping(nvx_default_allocator(), false, opaque);
    nvx_h2_frame *other = nvx_h2_frame_new_ping(nvx_default_allocator(), true, opaque);
    std::string all;
    for (int i = 0;; ++i) {
        uint8_t storage[5];
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
        bool complete = false;
        ASSERT_EQ(0, nvx_h2_encode_frame(&encoder, ping, &out, &complete));
        all.append(reinterpret_cast<char *>(storage), out.len);
        if (complete) break;
        /* No other frame may start while this one is half written. */
        if (i == 0) {
            uint8_t spare[32];
            nvx_byte_buf buf = nvx_byte_buf_from_empty_array(spare, sizeof(spare));
            // This refusal differs from an encoding failure: it does not disable the encoder, and
            // the next pass carries on with the ping from byte 5. The call may write to complete,
            // which is harmless because the loop has already looked at it and makes a new one on
            // each pass.
            EXPECT_EQ(-1, nvx_h2_encode_frame(&encoder, other, &buf, &complete));
            EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
        }
    }
    EXPECT_EQ(Prefix(8, 6, 0, 0) + std::string(8, '\x09'), all);
    nvx_h2_frame_destroy(ping);
    nvx_h2_frame_destroy(other);
    nvx_h2_frame_encoder_clean_up(&encoder);
}

// Owns a header list with the single field "x-big", whose value is as long as the test asks, so
// that a block of a chosen size can be encoded. The destructor releases the list, so an object
// must not be copied.
struct Block40k {
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    std::string value;
    explicit Block40k(size_t value_len) : value(value_len, '~') {
        /* '~' has a 13-bit Huffman code, so the value stays raw and the block size is predictable. */
        nvx_http_header h = {Cur("x-big"), Cur(value), NVX_HTTP_HEADER_COMPRESSION_NO_CACHE};
        nvx_http_headers_add_header(headers, &h);
    }
    ~Block40k() { nvx_http_headers_release(headers); }
};

TEST(H2FrameEncoder, LargeHeaderBlockSplitsIntoContinuations) {
    /* Literal without indexing: 1 byte, the Huffman-coded name in 5, the value's length in 4, then the value. */
    Block40k block(40000 - 1 - 5 - 4);
    // With the value at 39990 bytes the block is 40000 bytes long.
    nvx_h2_frame *frame = nvx_h2_frame_new_headers(nvx_default_allocator(), 1, block.headers, true, 0, nullptr);
    std::string bytes = EncodeWhole(frame);
    // Three frames, hence 3 * 9 = 27 bytes of prefixes. Payloads are filled up to 16384, and 40000
    // - 2 * 16384 = 7232 is left for the last one. END_STREAM (0x01) appears on HEADERS only,
    // END_HEADERS (0x04) on the last CONTINUATION only.
    ASSERT_EQ(40000u + 27, bytes.size());
    EXPECT_EQ(Prefix(16384, 1, 0x01, 1), bytes.substr(0, 9));
    EXPECT_EQ(Prefix(16384, 9, 0, 1), bytes.substr(9 + 16384, 9));
    EXPECT_EQ(Prefix(7232, 9, 0x04, 1), bytes.substr(18 + 2 * 16384, 9));

    /* The decoder puts the block back together. */
    Bytes wire = Cat({Settings({}), Bytes(bytes.begin(), bytes.end())});
    // The field counts as 5 + 39990 + 32 = 40027 toward the header list size, more than the
    // default limit of 32768, so the limit has to be raised for the block to pass.
    auto result = Decode(wire, SIZE_MAX, false, "", [](nvx_h2_decoder *d) {
        nvx_h2_decoder_set_setting_max_header_list_size(d, 1 << 20);
    });
    EXPECT_TRUE(nvx_h2err_success(result.err));
    // The events are "settings", "headers_begin 1", then the field at index 2; the check keeps the
    // access below in range.
    ASSERT_GE(result.events.size(), 3u);
    /* No :status: a trailer-like block with END_STREAM. */
    EXPECT_EQ("header 1 x-big=" + block.value + " 0 trailing", result.events[2]);
}

// Tries two buffer sizes for the start of a HEADERS frame. With 20 free bytes the prefix takes 9
// and 11 bytes of the block follow. With 17 nothing is written, although the prefix and 8 bytes
// would have fitted: the encoder waits for more room rather than send so small a piece.
TEST(H2FrameEncoder, HeadersFirstFrameNeedsRoomForPrefixAndSomeBlock) {
    Block40k block(100 - 1 - 6 - 1);
    for (size_t free_bytes : {20, 17}) {
        SCOPED_TRACE(free_bytes);
        nvx_h2_frame_encoder encoder;
        nvx_h2_frame_encoder_init(&encoder, nvx_default_allocator(), nullptr);
        nvx_h2_frame *frame = nvx_h2_frame_new_headers(nvx_default_allocator(), 3, block.headers, false, 0, nullptr);
        std::vector<uint8_t> storage(free_bytes);
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        // Starts as true so that the check below proves the encoder sets it to false by itself.
        bool complete = true;
        ASSERT_EQ(0, nvx_h2_encode_frame(&encoder, frame, &out, &complete));
        EXPECT_FALSE(complete);
        if (free_bytes == 20) {
            ASSERT_EQ(20u, out.len);
            // Flags are 0 because the block goes on, so END_HEADERS is missing, and because the
            // frame was made without END_STREAM.
            EXPECT_EQ(Prefix(11, 1, 0, 3), std::string(storage.begin(), storage.begin() + 9));
        } else {
            EXPECT_EQ(0u, out.len);
        }
        /* The rest follows in CONTINUATION frames once there is room. */
        nvx_byte_buf big;
        nvx_byte_buf_init(&big, nvx_default_allocator(), 4096);
        ASSERT_EQ(0, nvx_h2_encode_frame(&encoder, frame, &big, &complete));
        EXPECT_TRUE(complete);
        // Bytes 3 and 4 of a frame are its type and flags. After 20 bytes the HEADERS frame is
        // already out, so the second call starts with CONTINUATION (9); after 17 nothing was sent
        // and it starts with HEADERS (1). Either way the rest fits in one frame, which must carry
        // END_HEADERS.
        uint8_t expected_type = free_bytes == 20 ? 9 : 1;
        EXPECT_EQ(expected_type, big.buffer[3]);
        EXPECT_EQ(0x04, big.buffer[4] & 0x04);
        nvx_byte_buf_clean_up(&big);
        nvx_h2_frame_destroy(frame);
        nvx_h2_frame_encoder_clean_up(&encoder);
    }
}

TEST(H2FrameEncoder, EncoderRefusesWorkAfterAFailure) {
    nvx_h2_frame_encoder encoder;
    nvx_h2_frame_encoder_init(&encoder, nvx_default_allocator(), nullptr);
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    // The value 9 is not one of the enum's compression modes, which makes the HPACK encoding fail
    // part way through the frame.
    nvx_http_header bad = {Cur("x"), Cur("y"), static_cast<nvx_http_header_compression>(9)};
    nvx_http_headers_add_header(headers, &bad);
    nvx_h2_frame *frame = nvx_h2_frame_new_headers(nvx_default_allocator(), 1, headers, true, 0, nullptr);
    uint8_t storage[64];
    nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage, sizeof(storage));
    bool complete = false;
    EXPECT_EQ(-1, nvx_h2_encode_frame(&encoder, frame, &out, &complete));
    const uint8_t opaque[8] = {};
    nvx_h2_frame *ping = nvx_h2_frame_new_ping(nvx_default_allocator(), false, opaque);
    // After a failed header block the HPACK state can no longer be relied on to match the peer's,
    // so the encoder refuses everything, even a PING that uses no HPACK at all.
    EXPECT_EQ(-1, nvx_h2_encode_frame(&encoder, ping, &out, &complete));
    EXPECT_EQ(NVX_ERROR_INVALID_STATE, nvx_last_error());
    nvx_h2_frame_destroy(ping);
    nvx_h2_frame_destroy(frame);
    nvx_http_headers_release(headers);
    nvx_h2_frame_encoder_clean_up(&encoder);
}

// One call of nvx_h2_encode_data_frame: the body, the windows and the room it starts with, then
// the exact bytes and state it must leave.
struct DataCase {
    const char *name;
    std::string body;
    bool stream_at_end; /* false: a stream that never ends (reads give 0 bytes once the text is used) */
    bool ends_stream;
    uint8_t pad;
    // Signed, since a stream's window can fall below zero when the peer lowers
    // INITIAL_WINDOW_SIZE. The connection's window is not touched by that setting and is unsigned.
    int32_t stream_window;
    uint32_t connection_window;
    size_t free_bytes;
    /* Expected */
    std::string frame;
    // The whole payload is charged to the window, padding included: with pad 2, "abc" costs 1 + 3
    // + 2 = 6, so 65535 becomes 65529. A frame without payload costs nothing.
    int32_t stream_window_after;
    // complete means the body has been sent to its end; stalled means the stream had no bytes to
    // give but is not finished. Both stay false when the window or the buffer was what stopped the
    // encoder.
    bool complete, stalled;
};

/* A stream that gives its text and then nothing more, without ever reaching its end. */
nvx_input_stream *EndlessStream(const std::string *text);

TEST(H2FrameEncoder, DataFrames) {
    // In the first case 10 of 50 bytes are sent, and END_STREAM is held back because the body is
    // not finished, although ends_stream is true. An empty body at its end still needs a frame, as
    // END_STREAM has nothing else to travel on. The 8-byte buffer cannot hold even a 9-byte
    // prefix.
    const DataCase cases[] = {
        {"stream window limits the payload", std::string(50, 'a'), true, true, 0, 10, 1000, 4096,
         Prefix(10, 0, 0, 1) + std::string(10, 'a'), 0, false, false},
        {"whole body with END_STREAM", "hello", true, true, 0, 65535, 65535, 4096, Prefix(5, 0, 1, 1) + "hello", 65530,
         true, false},
        {"body that does not end the stream", "hello", true, false, 0, 65535, 65535, 4096, Prefix(5, 0, 0, 1) + "hello",
         65530, true, false},
        {"empty body at its end", "", true, true, 0, 65535, 65535, 4096, Prefix(0, 0, 1, 1), 65535, true, false},
        {"stalled body gives no frame", "", false, true, 0, 65535, 65535, 4096, "", 65535, false, true},
        {"padding", "abc", true, true, 2, 65535, 65535, 4096, Prefix(6, 0, 0x09, 1) + std::string("\x02" "abc\0\0", 6),
         65529, true, false},
        {"8 free bytes: nothing", "abc", true, true, 0, 65535, 65535, 8, "", 65535, false, false},
        {"negative window: nothing", "abc", true, true, 0, -5, 65535, 4096, "", -5, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_h2_frame_encoder encoder;
        nvx_h2_frame_encoder_init(&encoder, nvx_default_allocator(), nullptr);
        nvx_input_stream *body = c.stream_at_end
                                     ? nvx_input_stream_new_from_cursor(nvx_default_allocator(), Cur(c.body))
                                     : EndlessStream(&c.body);
        std::vector<uint8_t> storage(c.free_bytes);
        nvx_byte_buf out = nvx_byte_buf_from_empty_array(storage.data(), storage.size());
        int32_t stream_window = c.stream_window;
        uint32_t connection_window = c.connection_window;
        bool complete = false, stalled = false, failed = false;
        ASSERT_EQ(0, nvx_h2_encode_data_frame(
                         &encoder, 1, body, c.ends_stream, c.pad, &stream_window, &connection_window, &out, &complete,
                         &stalled, &failed));
        EXPECT_EQ(c.frame, std::string(storage.begin(), storage.begin() + out.len));
        EXPECT_EQ(c.stream_window_after, stream_window);
        // Both windows must shrink by the same amount. In the first case the stream goes from 10
        // to 0, so the connection must go from 1000 to 990.
        EXPECT_EQ(c.connection_window - (c.stream_window - c.stream_window_after), connection_window);
        EXPECT_EQ(c.complete, complete);
        EXPECT_EQ(c.stalled, stalled);
        EXPECT_FALSE(failed);
        nvx_input_stream_release(body);
        nvx_h2_frame_encoder_clean_up(&encoder);
    }
}

// Input stream behind EndlessStream. The base must stay the first member: the functions below cast
// between a pointer to it and a pointer to the whole object.
struct Endless {
    nvx_input_stream base;
    const std::string *text;
    size_t offset = 0;
};

int EndlessRead(nvx_input_stream *stream, nvx_byte_buf *dest) {
    auto *s = reinterpret_cast<Endless *>(stream);
    // Takes what fits in the buffer or what is left of the text, whichever is less. Once the text
    // is used up this is 0 and the read still succeeds, which is how a body with nothing to give
    // for now looks to the encoder.
    size_t n = std::min(dest->capacity - dest->len, s->text->size() - s->offset);
    nvx_byte_buf_write(dest, reinterpret_cast<const uint8_t *>(s->text->data()) + s->offset, n);
    s->offset += n;
    return 0;
}
int EndlessStatus(nvx_input_stream *, nvx_stream_status *status) {
    // Never reports the end, even with the text used up; that makes the encoder treat an empty
    // read as a stall and not as the end of the body.
    status->is_end_of_stream = false;
    status->is_valid = true;
    return 0;
}
void EndlessDestroy(nvx_input_stream *stream) {
    delete reinterpret_cast<Endless *>(stream);
}

// The text is borrowed, not copied, and has to outlive the stream. The caller gets the one
// reference and gives it up with nvx_input_stream_release, which ends in EndlessDestroy.
nvx_input_stream *EndlessStream(const std::string *text) {
    // Shared by all streams made here; each call stores the same two functions again. The other
    // entries stay null, so the stream supports reading and status alone.
    static nvx_input_stream_vtable vtable = {};
    vtable.read = EndlessRead;
    vtable.get_status = EndlessStatus;
    auto *s = new Endless();
    s->text = text;
    s->base.vtable = &vtable;
    s->base.impl = s;
    nvx_ref_count_init(&s->base.ref_count, s, [](void *p) { EndlessDestroy(static_cast<nvx_input_stream *>(p)); });
    return &s->base;
}

/* ---- Frame decoder ---- */

TEST(H2Decoder, ConnectionErrorsTable) {
    // Inputs that must end the whole connection, with the HTTP/2 error code expected. Apart from
    // the cases about the first frame, its settings or the preface, each starts with valid
    // SETTINGS so that the decoder gets as far as the frame under test. Limits are tried one step
    // outside: INITIAL_WINDOW_SIZE at 2^31, MAX_FRAME_SIZE at 16383, a payload of 16385. In the
    // padding case the pad length says 10 while 9 bytes follow it.
    struct Case {
        const char *name;
        Bytes bytes;
        bool is_server;
        uint32_t h2_code;
    } cases[] = {
        {"PING before SETTINGS on a client", Frame(6, 0, 0, Bytes(8)), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"SETTINGS ACK as first frame", Frame(4, 1, 0, {}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"INITIAL_WINDOW_SIZE 2^31", Settings({{4, 2147483648u}}), false, NVX_HTTP2_ERR_FLOW_CONTROL_ERROR},
        {"MAX_FRAME_SIZE 16383", Settings({{5, 16383}}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"ENABLE_PUSH 2", Settings({{2, 2}}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"SETTINGS of 7 bytes", Frame(4, 0, 0, Bytes(7)), false, NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"SETTINGS ACK with payload", Cat({kServerSettings, Frame(4, 1, 0, Bytes(6))}), false,
         NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"PING of 9 bytes", Cat({kServerSettings, Frame(6, 0, 0, Bytes(9))}), false, NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"PING of 7 bytes", Cat({kServerSettings, Frame(6, 0, 0, Bytes(7))}), false, NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"PING on stream 1", Cat({kServerSettings, Frame(6, 0, 1, Bytes(8))}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"DATA on stream 0", Cat({kServerSettings, Frame(0, 0, 0, Bytes(1))}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"RST_STREAM of 5 bytes", Cat({kServerSettings, Frame(3, 0, 1, Bytes(5))}), false, NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"WINDOW_UPDATE of 3 bytes", Cat({kServerSettings, Frame(8, 0, 1, Bytes(3))}), false,
         NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"GOAWAY of 7 bytes", Cat({kServerSettings, Frame(7, 0, 0, Bytes(7))}), false, NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"frame above max frame size", Cat({kServerSettings, Frame(0, 0, 1, Bytes(16385))}), false,
         NVX_HTTP2_ERR_FRAME_SIZE_ERROR},
        {"pad length equal to payload", Cat({kServerSettings, Frame(0, 0x08, 1, Cat({{10}, Bytes(9)}))}), false,
         NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"CONTINUATION without HEADERS", Cat({kServerSettings, Frame(9, 4, 1, {})}), false, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"PUSH_PROMISE to a server", Cat({ToBytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), kServerSettings,
                                          Frame(5, 4, 1, {0, 0, 0, 2})}),
         true, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"PUSH_PROMISE of an odd stream", Cat({kServerSettings, Frame(5, 4, 1, {0, 0, 0, 3})}), false,
         NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"bad client preface", ToBytes("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"), true, NVX_HTTP2_ERR_PROTOCOL_ERROR},
        {"HPACK index out of range", Cat({kServerSettings, Frame(1, 4, 1, {0xbf})}), false,
         NVX_HTTP2_ERR_COMPRESSION_ERROR},
        {"entry cut at END_HEADERS", Cat({kServerSettings, Frame(1, 4, 1, {0x00, 0x05, 'a'})}), false,
         NVX_HTTP2_ERR_COMPRESSION_ERROR},
        /* :status 200, then a table-size update (4096): updates may only open a block. */
        {"size update after a field", Cat({kServerSettings, Frame(1, 4, 1, {0x88, 0x3f, 0xe1, 0x1f})}), false,
         NVX_HTTP2_ERR_COMPRESSION_ERROR},
        {"size update after a field, in CONTINUATION",
         Cat({kServerSettings, Frame(1, 0, 1, {0x88}), Frame(9, 4, 1, {0x20})}), false,
         NVX_HTTP2_ERR_COMPRESSION_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = DecodeBothWays(c.bytes, c.is_server);
        EXPECT_EQ(c.h2_code, result.err.h2_code);
        // The library's own code is the same for all of these errors; only h2_code tells them
        // apart.
        EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, result.err.nvx_code);
    }
}

TEST(H2Decoder, FirstFrameMessageAndFrameSizeLimit) {
    CapturingLogger log(NVX_LL_ERROR);
    // The result is left aside here, as ConnectionErrorsTable covers the code; this call is for
    // the log message.
    Decode(Frame(6, 0, 0, Bytes(8)));
    EXPECT_TRUE(log.Contains("First frame must be SETTINGS"));
    /* A frame of exactly max_frame_size is accepted. */
    auto result = Decode(Cat({kServerSettings, Frame(0, 0, 1, Bytes(16384, 'x'))}));
    EXPECT_TRUE(nvx_h2err_success(result.err));
    // Index 0 is the "settings" event, so the DATA frame's first event is at 1.
    EXPECT_EQ("data_begin 1 16384 0", result.events[1]);
}

TEST(H2Decoder, PaddedDataAndSettings) {
    // One frame of nearly every kind in a row, each with a detail to be handled: padding, an empty
    // DATA frame, settings with ids 7 and 0, which are not known, a reserved bit set in the window
    // increment, and a frame of unknown type 0x20 with all flags set.
    auto result = DecodeBothWays(Cat({
        Settings({{4, 1000}, {7, 5}, {0, 1}, {5, 16384}, {4, 2000}}),
        Frame(0, 0x09, 1, Cat({{3}, ToBytes("abcdef"), Bytes(3)})),
        Frame(0, 0, 3, {}),
        Frame(3, 0, 1, {0, 0, 0, 8}),
        Frame(8, 0, 0, {0x80, 0, 0, 100}),
        Frame(7, 0, 0, Cat({{0, 0, 0, 3, 0, 0, 0, 0}, ToBytes("bye")})),
        Frame(6, 1, 0, ToBytes("12345678")),
        Frame(4, 1, 0, {}),
        Frame(0x20, 0xff, 7, ToBytes("ignored")),
        Frame(6, 0, 0, ToBytes("abcdefgh")),
    }));
    EXPECT_TRUE(nvx_h2err_success(result.err));
    // Unknown settings are left out while id 4, sent twice, is reported twice in order, so the
    // later value can win. The empty DATA frame has a begin and an end but no data event. The
    // increment 80 00 00 64 is read as 100, without its top bit, and the unknown frame leaves no
    // event at all.
    const std::vector<std::string> expected = {
        "settings 4=1000 5=16384 4=2000",
        "data_begin 1 10 4 end",
        "data 1 abcdef",
        "data_end 1",
        "end_stream 1",
        "data_begin 3 0 0",
        "data_end 3",
        "rst 1 8",
        "window 0 100",
        "goaway 3 0 bye",
        "ping_ack 12345678",
        "settings_ack",
        "ping abcdefgh",
    };
    EXPECT_EQ(expected, result.events);
}

TEST(H2Decoder, HeaderBlockRules) {
    // Rules for a response block, seen by a client. A breach makes the block malformed, reported
    // in headers_end, and is not a connection error. Pseudo-headers are held back until the group
    // of them is over: with ":status" given twice, or followed by ":path", none is delivered. A
    // bad regular field may come after fields already handed out, so a user must wait for
    // headers_end before trusting any of them.
    struct Case {
        const char *name;
        List fields;
        // Adds END_STREAM to the HEADERS frame. It decides between outcomes: a block without
        // ":status" is a trailer with it and malformed without it, and an informational response
        // must not have it.
        bool end_stream;
        std::vector<std::string> expected; /* after headers_begin */
    } cases[] = {
        {"cookies joined and delivered last",
         {{":status", "200"}, {"cookie", "a=1"}, {"x-a", "1"}, {"cookie", "b=2"}},
         false,
         {"header 1 :status=200 5 main", "header 1 x-a=1 0 main", "header 1 cookie=a=1; b=2 10 main", "headers_end 1 ok main"}},
        {"204 with content-length", {{":status", "204"}, {"content-length", "0"}}, false, {"header 1 :status=204 5 main", "headers_end 1 malformed main"}},
        {"200 with content-length", {{":status", "200"}, {"content-length", "0"}}, false,
         {"header 1 :status=200 5 main", "header 1 content-length=0 7 main", "headers_end 1 ok main"}},
        {"100 with END_STREAM", {{":status", "100"}}, true, {"headers_end 1 malformed info", "end_stream 1"}},
        {"100 informational", {{":status", "100"}}, false, {"header 1 :status=100 5 info", "headers_end 1 ok info"}},
        {"te gzip", {{":status", "200"}, {"te", "gzip"}}, false, {"header 1 :status=200 5 main", "headers_end 1 malformed main"}},
        {"te trailers", {{":status", "200"}, {"te", "trailers"}}, false,
         {"header 1 :status=200 5 main", "header 1 te=trailers 17 main", "headers_end 1 ok main"}},
        {"connection header", {{":status", "200"}, {"connection", "close"}}, false,
         {"header 1 :status=200 5 main", "headers_end 1 malformed main"}},
        {"regular field before a pseudo-header", {{"x-a", "1"}, {":status", "200"}}, false, {"headers_end 1 malformed main"}},
        {"request pseudo-header in a response", {{":status", "200"}, {":path", "/"}}, false, {"headers_end 1 malformed main"}},
        {"status of 4 digits", {{":status", "2000"}}, false, {"headers_end 1 malformed main"}},
        {"status twice", {{":status", "200"}, {":status", "201"}}, false, {"headers_end 1 malformed main"}},
        {"unknown pseudo-header", {{":foo", "1"}}, false, {"headers_end 1 malformed main"}},
        {"upper-case name", {{":status", "200"}, {"X-A", "1"}}, false, {"header 1 :status=200 5 main", "headers_end 1 malformed main"}},
        {"value with a NUL", {{":status", "200"}, {"x-a", std::string("a\0b", 3)}}, false,
         {"headers_end 1 malformed main"}},
        {"trailer", {{"x-t", "1"}}, true, {"header 1 x-t=1 0 trailing", "headers_end 1 ok trailing", "end_stream 1"}},
        {"trailer without END_STREAM", {{"x-t", "1"}}, false, {"headers_end 1 malformed main"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* The block is followed by a DATA frame, which still decodes after a malformed block. */
        auto result = DecodeBothWays(Cat({
            kServerSettings,
            Frame(1, 0x04 | (c.end_stream ? 1 : 0), 1, Block(c.fields)),
            Frame(0, 1, 1, ToBytes("z")),
        }));
        // Malformed blocks included: the stream is at fault, and the connection must stay usable.
        EXPECT_TRUE(nvx_h2err_success(result.err));
        // Cuts away what is the same in each case: "settings" and "headers_begin 1" in front, and
        // the four events of the DATA frame at the back (data_begin, data, data_end, end_stream).
        // "data 1 z" is thus third from the end.
        std::vector<std::string> got(result.events.begin() + 2, result.events.end() - 4);
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ("data 1 z", result.events[result.events.size() - 3]);
    }
}

TEST(H2Decoder, RequestBlocksOnAServer) {
    // The fixed 24 bytes a client sends first. A server decoder expects them ahead of the SETTINGS
    // frame.
    const Bytes preface = ToBytes("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    // Which pseudo-headers a request must have. Ordinary methods need ":scheme" and ":path", while
    // CONNECT must come without ":path"; a ":status" belongs to responses.
    struct Case {
        const char *name;
        List fields;
        bool malformed;
    } cases[] = {
        {"complete GET", {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}}, false},
        {"GET without :scheme", {{":method", "GET"}, {":path", "/"}}, true},
        {"GET without :path", {{":method", "GET"}, {":scheme", "http"}}, true},
        {"CONNECT with authority", {{":method", "CONNECT"}, {":authority", "h:1"}}, false},
        {"CONNECT with :path", {{":method", "CONNECT"}, {":authority", "h:1"}, {":path", "/"}}, true},
        {"missing :method", {{":scheme", "http"}, {":path", "/"}}, true},
        {"bad method", {{":method", "G T"}, {":scheme", "http"}, {":path", "/"}}, true},
        {":status in a request", {{":status", "200"}}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto result = DecodeBothWays(Cat({preface, kServerSettings, Frame(1, 0x05, 1, Block(c.fields))}), true);
        EXPECT_TRUE(nvx_h2err_success(result.err));
        ASSERT_GE(result.events.size(), 3u);
        // Flags 0x05 are END_HEADERS and END_STREAM, so the last event is end_stream and
        // headers_end is the one before it.
        EXPECT_EQ(c.malformed, result.events[result.events.size() - 2].find("malformed") != std::string::npos);
    }
}

// In the raw blocks 0x20 sets the table size to 0, and 3f e1 1f sets it to 4096: 31 from the
// prefix, plus 0x61 = 97, plus 0x1f * 128 = 3968. The byte 0x88 is static table entry 8, ":status:
// 200", which can be used whatever the size of the dynamic table.
TEST(H2Decoder, TableSizeUpdatesOpenABlock) {
    /* Updates before the first field, also in a later block and spread over HEADERS and CONTINUATION, are fine. */
    auto result = DecodeBothWays(Cat({
        kServerSettings,
        Frame(1, 4, 1, {0x20, 0x3f, 0xe1, 0x1f, 0x88}),
        Frame(1, 0, 3, {0x3f, 0xe1, 0x1f}),
        Frame(9, 4, 3, {0x20, 0x88}),
    }));
    EXPECT_TRUE(nvx_h2err_success(result.err));
    // Size updates leave no events; only the field after them shows.
    const std::vector<std::string> expected = {
        "settings",
        "headers_begin 1", "header 1 :status=200 5 main", "headers_end 1 ok main",
        "headers_begin 3", "header 3 :status=200 5 main", "headers_end 3 ok main",
    };
    EXPECT_EQ(expected, result.events);
}

TEST(H2Decoder, ContinuationSequencing) {
    // The first field takes 13 bytes: 0x00, length 7, ":status", length 3, "200". Cutting at 8
    // leaves the name one letter short, at ":statu".
    Bytes block = Block({{":status", "200"}, {"x-long", "0123456789"}});
    /* Split inside an HPACK entry: the entry resumes in the CONTINUATION frame. */
    Bytes first(block.begin(), block.begin() + 8), rest(block.begin() + 8, block.end());
    auto ok = DecodeBothWays(Cat({kServerSettings, Frame(1, 0, 1, first), Frame(9, 4, 1, rest)}));
    EXPECT_TRUE(nvx_h2err_success(ok.err));
    // After "settings", "headers_begin 1" and the ":status" field, so the second field is at index
    // 3.
    EXPECT_EQ("header 1 x-long=0123456789 0 main", ok.events[3]);

    /* The same split with END_HEADERS on the first frame. */
    auto cut = DecodeBothWays(Cat({kServerSettings, Frame(1, 4, 1, first)}));
    // END_HEADERS promises a complete block, so a field still open at that point cannot be resumed
    // and is a compression error for the connection.
    EXPECT_EQ(NVX_HTTP2_ERR_COMPRESSION_ERROR, cut.err.h2_code);

    CapturingLogger log(NVX_LL_ERROR);
    // While a block is open only CONTINUATION on the same stream may follow. DATA breaks this by
    // its type, and the second input by its stream, 3 instead of 1.
    auto data = DecodeBothWays(Cat({kServerSettings, Frame(1, 0, 1, first), Frame(0, 0, 1, ToBytes("x"))}));
    EXPECT_EQ(NVX_HTTP2_ERR_PROTOCOL_ERROR, data.err.h2_code);
    EXPECT_TRUE(log.Contains("Expected CONTINUATION frame."));
    auto other = DecodeBothWays(Cat({kServerSettings, Frame(1, 0, 1, first), Frame(9, 4, 3, rest)}));
    EXPECT_EQ(NVX_HTTP2_ERR_PROTOCOL_ERROR, other.err.h2_code);
}

TEST(H2Decoder, HeaderListSizeLimit) {
    /* 32768 by default: ":status: 200" is 42, then a field of 32727 total passes the limit by 1. */
    std::string value(32727 - 32 - 3, 'v');
    // Each field counts as name + value + 32. ":status: 200" is 7 + 3 + 32 = 42, and 42 + 32727 =
    // 32769. The block is also larger than a default frame of 16384 bytes, so the frame limit is
    // raised to let the header list limit be the one that is hit.
    auto over = Decode(Cat({kServerSettings, Frame(1, 4, 1, Block({{":status", "200"}, {"x-a", value}}))}), SIZE_MAX, false, "",
                       [](nvx_h2_decoder *d) { nvx_h2_decoder_set_setting_max_frame_size(d, 1 << 20); });
    EXPECT_EQ(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM, over.err.h2_code);
    // One byte less gives exactly 32768, which is still allowed.
    value.pop_back();
    auto fits = Decode(Cat({kServerSettings, Frame(1, 4, 1, Block({{":status", "200"}, {"x-a", value}}))}), SIZE_MAX, false, "",
                       [](nvx_h2_decoder *d) { nvx_h2_decoder_set_setting_max_frame_size(d, 1 << 20); });
    EXPECT_TRUE(nvx_h2err_success(fits.err));
}

TEST(H2Decoder, HostileHeaderBlocksAreBounded) {
    /* A block already malformed (":status" twice) still counts toward the header-list limit: 16 KiB of repeated
     * indexed ":status: 200" (42 bytes each) passes 32768 within the first frame of many. */
    Bytes repeated(16384, 0x88);
    // 780 fields count 32760 and the 781st brings the total to 32802, so the limit is passed early
    // in the first frame. If counting stopped once the block was malformed, all three frames would
    // be decoded and the result would be success.
    Bytes flood = Cat({kServerSettings, Frame(1, 0, 1, repeated), Frame(9, 0, 1, repeated), Frame(9, 4, 1, repeated)});
    EXPECT_EQ(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM, Decode(flood).err.h2_code);

    /* Empty CONTINUATION frames add nothing, but a block does not stay open past a bound on them. */
    std::vector<Bytes> parts = {kServerSettings, Frame(1, 0, 1, {0x88})};
    // No frame here has END_HEADERS. The header list stays at 42, so the size limit cannot catch
    // this; the number of CONTINUATION frames has to be bounded on its own.
    for (int i = 0; i < 200; ++i) parts.push_back(Frame(9, 0, 1, {}));
    Bytes empties;
    for (const auto &part : parts) empties.insert(empties.end(), part.begin(), part.end());
    EXPECT_EQ(NVX_HTTP2_ERR_ENHANCE_YOUR_CALM, Decode(empties).err.h2_code);
    /* A handful of them, then END_HEADERS, is a block like any other. */
    auto few = DecodeBothWays(Cat({kServerSettings, Frame(1, 0, 1, {0x88}), Frame(9, 0, 1, {}), Frame(9, 0, 1, {}), Frame(9, 4, 1, {})}));
    // Three empty CONTINUATION frames, the last with END_HEADERS, are well within the bound.
    EXPECT_TRUE(nvx_h2err_success(few.err));
}

TEST(H2Decoder, StreamDependingOnItselfIsAStreamError) {
    /* PRIORITY: stream 1 on stream 1, weight 16. Reported for the stream alone; the connection goes on. */
    Bytes self_priority = {0, 0, 0, 1, 16};
    // The error is passed to the user as an event, stream 1 with code 1 (PROTOCOL_ERROR), while
    // the decode itself succeeds. The PING after it gives the decoder more to read once the error
    // has been reported.
    auto priority = DecodeBothWays(Cat({kServerSettings, Frame(2, 0, 1, self_priority), Frame(6, 0, 0, ToBytes("12345678"))}));
    EXPECT_TRUE(nvx_h2err_success(priority.err));
    EXPECT_NE(priority.events.end(), std::find(priority.events.begin(), priority.events.end(), "stream_error 1 1"));
    /* Depending on another stream is no error. */
    Bytes other = {0, 0, 0, 3, 16};
    auto fine = DecodeBothWays(Cat({kServerSettings, Frame(2, 0, 1, other)}));
    EXPECT_EQ(fine.events.end(), std::find(fine.events.begin(), fine.events.end(), "stream_error 1 1"));

    /* HEADERS with the PRIORITY flag naming its own stream: the block is decoded and ends malformed. */
    Bytes payload = self_priority;
    // With the PRIORITY flag, the 5 priority bytes come before the header block, here the single
    // byte 0x88 for ":status: 200".
    payload.push_back(0x88);
    // Flags 0x24 are PRIORITY (0x20) and END_HEADERS (0x04). The block cannot just be skipped,
    // because HPACK state is shared by the whole connection and later blocks depend on it.
    auto headers = DecodeBothWays(Cat({kServerSettings, Frame(1, 0x24, 1, payload)}));
    EXPECT_TRUE(nvx_h2err_success(headers.err));
    bool malformed_end = false;
    for (const auto &e : headers.events) malformed_end |= e.rfind("headers_end 1 malformed", 0) == 0;
    EXPECT_TRUE(malformed_end) << ::testing::PrintToString(headers.events);
}

TEST(H2Decoder, PushPromiseAndCallbackFailure) {
    // The payload starts with the promised stream id, 2, and the request's header block follows.
    // The promised id must be even, as pushed streams are opened by the server.
    auto result = DecodeBothWays(Cat({
        kServerSettings,
        Frame(5, 4, 1, Cat({{0, 0, 0, 2}, Block({{":method", "GET"}, {":scheme", "http"}, {":path", "/p"}})})),
    }));
    EXPECT_TRUE(nvx_h2err_success(result.err));
    const std::vector<std::string> expected = {
        "settings", "push_begin 1 2", "push_header 1 :method=GET", "push_header 1 :scheme=http", "push_header 1 :path=/p",
        "push_end 1 ok"};
    EXPECT_EQ(expected, result.events);

    // With push turned off before decoding, the frame is a connection error even though stream 2
    // would be a valid promise.
    auto disabled = Decode(Cat({kServerSettings, Frame(5, 4, 1, {0, 0, 0, 2})}), SIZE_MAX, false, "",
                           [](nvx_h2_decoder *d) { nvx_h2_decoder_set_setting_enable_push(d, 0); });
    EXPECT_EQ(NVX_HTTP2_ERR_PROTOCOL_ERROR, disabled.err.h2_code);

    CapturingLogger log(NVX_LL_ERROR);
    // The prefix "window" matches the event "window 0 1", so the WINDOW_UPDATE callback fails
    // while the one for SETTINGS still succeeds. The decode must stop with the callback's own
    // nvx_code, and the peer is to be told INTERNAL_ERROR.
    auto failed = Decode(Cat({kServerSettings, Frame(8, 0, 0, {0, 0, 0, 1})}), SIZE_MAX, false, "window");
    EXPECT_EQ(NVX_HTTP2_ERR_INTERNAL_ERROR, failed.err.h2_code);
    EXPECT_EQ(NVX_ERROR_HTTP_CALLBACK_FAILURE, failed.err.nvx_code);
    EXPECT_TRUE(log.Contains("Error from callback on_window_update, INTERNAL_ERROR->"));
}

TEST(H2Decoder, SecretHeaderValuesAreMaskedInTraces) {
    // Trace is the level at which decoded fields are logged, so it has to be on for the check to
    // mean anything.
    CapturingLogger log(NVX_LL_TRACE);
    Decode(Cat({kServerSettings,
                Frame(1, 4, 1, Block({{":status", "200"}, {"authorization", "s3cret"}, {"proxy-authorization", "pr0xy"}}))}));
    // Proves that the field was logged by name; without this the loop below would also pass if
    // nothing had been logged.
    EXPECT_TRUE(log.Contains("Decoded header field: \"authorization: "));
    // Looks through all captured lines, not just those for decoded fields, so a value that slipped
    // into another message would be found as well.
    for (const auto &line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("pr0xy")) << line;
    }
}

}  // namespace

}  // namespace h2_frames_test
