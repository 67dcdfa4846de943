/*
 * Checks the HPACK header coder against the RFC 7541 examples, hand-made edge cases and a large
 * set of recorded header blocks. Small RAII wrappers own the encoder, decoder and header
 * collection, and hex helpers turn wire bytes into text that can be compared. An encoder or
 * decoder carries its dynamic table from one block to the next, so blocks of one connection must
 * pass through the same object in order, and a test that needs a clean table makes a new one.
 * Lower-level tests call the context, integer and string functions directly, and the story tests
 * read their input from JSON files on disk.
 */
#include "http_test_util.h"

#include <nvx/common/byte_buf.h>
#include <nvx/common/error.h>
#include <nvx/common/json.h>
#include <nvx/http/private/hpack.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Test files are compiled several to a unit: this file's names stay its own.
namespace hpack_test {

namespace {

using http_test::Cur;
using http_test::Str;
using List = std::vector<std::pair<std::string, std::string>>;

// Drops whitespace first and then reads the digits in pairs, so "1f 9a" gives {0x1f, 0x9a}. An
// empty string gives an empty vector, and an odd digit at the end is ignored.
std::vector<uint8_t> Hex(const std::string &hex) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (!isspace(static_cast<unsigned char>(c))) digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string ToHex(const uint8_t *bytes, size_t len) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Owns a header collection filled in list order, with one compression setting for all its headers.
// The collection may order them differently from the list, as the pseudo-header tests below show.
struct Headers {
    nvx_http_headers *headers = nvx_http_headers_new(nvx_default_allocator());
    std::vector<std::string> keep;
    explicit Headers(const List &list, nvx_http_header_compression compression = NVX_HTTP_HEADER_COMPRESSION_USE_CACHE) {
        for (const auto &h : list) {
            nvx_http_header header = {Cur(h.first), Cur(h.second), compression};
            nvx_http_headers_add_header(headers, &header);
        }
    }
    ~Headers() { nvx_http_headers_release(headers); }
};

// Keeps one encoder, and so one dynamic table, across calls to Encode: encoding the same list
// twice can give literals the first time and table indexes the second.
struct Encoder {
    nvx_hpack_encoder encoder;
    Encoder() { nvx_hpack_encoder_init(&encoder, nvx_default_allocator(), this); }
    ~Encoder() { nvx_hpack_encoder_clean_up(&encoder); }

    std::string Encode(const List &list) {
        Headers h(list);
        nvx_byte_buf out;
        // Starts with 4 bytes of room, so a longer block passes only if the encoder grows the
        // buffer.
        nvx_byte_buf_init(&out, nvx_default_allocator(), 4);
        // A failure is recorded but does not stop the test here; the caller then compares whatever
        // bytes were written.
        EXPECT_EQ(0, nvx_hpack_encode_header_block(&encoder, h.headers, &out));
        std::string hex = ToHex(out.buffer, out.len);
        nvx_byte_buf_clean_up(&out);
        return hex;
    }
};

// Keeps the dynamic table, and any half-read entry, between calls to Decode, so the blocks of one
// connection must be given to one object in the order they were encoded.
struct Decoder {
    nvx_hpack_decoder decoder;
    Decoder() { nvx_hpack_decoder_init(&decoder, nvx_default_allocator(), this); }
    ~Decoder() { nvx_hpack_decoder_clean_up(&decoder); }

    /* Decodes a whole block, fed in pieces of `step` bytes; -1 result code on failure. */
    int Decode(const std::vector<uint8_t> &bytes, List *out, size_t step = SIZE_MAX, std::vector<size_t> *resizes = nullptr) {
        // The value returned on failure is the library's error code, which lets tests compare it
        // with a particular NVX_ERROR constant. Fields decoded before the failure stay in *out. A
        // step of 0 would never advance, so it must be at least 1.
        size_t offset = 0;
        while (offset < bytes.size()) {
            size_t take = std::min(step, bytes.size() - offset);
            nvx_byte_cursor input = nvx_byte_cursor_from_array(bytes.data() + offset, take);
            // One decode call yields at most one entry and moves the cursor past what it read, so
            // a piece holding several entries takes several calls. When a piece ends in the middle
            // of an entry, the result is neither a field nor a resize and the next piece continues
            // it.
            while (input.len > 0) {
                nvx_hpack_decode_result result;
                if (nvx_hpack_decode(&decoder, &input, &result)) {
                    return nvx_last_error();
                }
                if (result.type == NVX_HPACK_DECODE_T_HEADER_FIELD) {
                    // The strings are copied into the list at once, so the result does not depend
                    // on decoder storage that a later call may reuse.
                    out->emplace_back(Str(result.data.header_field.name), Str(result.data.header_field.value));
                } else if (result.type == NVX_HPACK_DECODE_T_DYNAMIC_TABLE_RESIZE && resizes) {
                    // Resizes are collected apart from the fields, because a size update is not a
                    // header and must not disturb the comparison of header lists.
                    resizes->push_back(result.data.dynamic_table_resize);
                }
            }
            offset += take;
        }
        return 0;
    }
};

// Lists the dynamic table from newest to oldest. The static table takes indexes 1 to 61, so index
// 62 is the newest dynamic entry and 62 + n - 1 the oldest of n.
List DynamicTable(const nvx_hpack_context &context) {
    List out;
    for (size_t i = 0; i < nvx_hpack_get_dynamic_table_num_elements(&context); ++i) {
        const nvx_http_header *h = nvx_hpack_get_header(&context, 62 + i);
        out.emplace_back(Str(h->name), Str(h->value));
    }
    return out;
}

/* RFC 7541 Appendix C.3 and C.4: three requests on one connection, without and with Huffman coding. */
const List kRequest1 = {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}};
const List kRequest2 = {
    {":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}, {"cache-control", "no-cache"}};
const List kRequest3 = {
    {":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"}, {":authority", "www.example.com"},
    {"custom-key", "custom-value"}};

// One set of expected wire blocks, in hex, for the three requests under a given Huffman mode.
struct RequestCase {
    const char *name;
    nvx_hpack_huffman_mode mode;
    const char *blocks[3];
};

// Both rows encode the same requests and differ in their string literals. In the first block the
// length byte of the host is 0f for 15 raw bytes, but 8c with Huffman coding: the top bit marks
// the coding and the rest says 12 bytes.
const RequestCase kRequestCases[] = {
    {"C.3 without Huffman", NVX_HPACK_HUFFMAN_NEVER,
     {"828684410f7777772e6578616d706c652e636f6d", "828684be58086e6f2d6361636865",
      "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565"}},
    {"C.4 with Huffman", NVX_HPACK_HUFFMAN_SMALLEST,
     {"828684418cf1e3c2e5f23a6ba0ab90f4ff", "828684be5886a8eb10649cbf",
      "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"}},
};

TEST(Hpack, RfcRequestExamplesEncodeByteForByteAndDecodeBack) {
    const List *requests[] = {&kRequest1, &kRequest2, &kRequest3};
    // An entry counts its name, its value and 32 bytes of overhead. The host entry is 10 + 15 + 32
    // = 57, cache-control adds 13 + 8 + 32 = 53 to make 110, and custom-key adds 10 + 12 + 32 = 54
    // to make 164.
    const size_t sizes[] = {57, 110, 164};
    // Expected tables after each request, newest entry first. Fields that match a static entry in
    // full, such as ":method: GET", add nothing, and the host is stored once and then referred to
    // by index.
    const List tables[] = {
        {{":authority", "www.example.com"}},
        {{"cache-control", "no-cache"}, {":authority", "www.example.com"}},
        {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}},
    };
    for (const auto &c : kRequestCases) {
        SCOPED_TRACE(c.name);
        // The encoder and both decoders outlive the inner loop because requests 2 and 3 refer to
        // entries stored by earlier ones. A new coder for each request would encode different
        // bytes and fail to resolve those indexes.
        Encoder enc;
        nvx_hpack_encoder_set_huffman_mode(&enc.encoder, c.mode);
        Decoder dec;
        Decoder bytewise;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.blocks[i], enc.Encode(*requests[i]));
            EXPECT_EQ(sizes[i], enc.encoder.context.size);
            EXPECT_EQ(tables[i], DynamicTable(enc.encoder.context));
            List decoded, decoded_bytewise;
            ASSERT_EQ(0, dec.Decode(Hex(c.blocks[i]), &decoded));
            // Feeding single bytes makes the decoder stop and resume inside integers, names and
            // values, and the fields must still be the same.
            ASSERT_EQ(0, bytewise.Decode(Hex(c.blocks[i]), &decoded_bytewise, 1));
            EXPECT_EQ(*requests[i], decoded);
            EXPECT_EQ(*requests[i], decoded_bytewise);
            // Equal sizes and tables on both sides are what keep later indexes meaningful: a
            // mismatch here would make the next block decode to the wrong headers.
            EXPECT_EQ(sizes[i], dec.decoder.context.size);
            EXPECT_EQ(tables[i], DynamicTable(dec.decoder.context));
        }
    }
}

/* RFC 7541 Appendix C.5 and C.6: three responses with a 256-byte table, so entries are evicted. */
TEST(Hpack, RfcResponseExamplesDecodeWithEviction) {
    const List responses[] = {
        {{":status", "302"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
         {"location", "https://www.example.com"}},
        {{":status", "307"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
         {"location", "https://www.example.com"}},
        {{":status", "200"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"},
         {"location", "https://www.example.com"}, {"content-encoding", "gzip"},
         {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}},
    };
    // The tables show which entries survive 256 bytes. After response 1 the table holds 42 + 52 +
    // 65 + 63 = 222 bytes; adding ":status: 307" (42) would make 264, so the oldest entry,
    // ":status: 302", goes and the size is 222 again.
    const List tables[] = {
        {{"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
         {"cache-control", "private"}, {":status", "302"}},
        {{":status", "307"}, {"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"},
         {"cache-control", "private"}},
        {{"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}, {"content-encoding", "gzip"},
         {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}},
    };
    // The third response adds date (65), content-encoding (52) and set-cookie (98), pushing out
    // the four entries held before it, which leaves 65 + 52 + 98 = 215.
    const size_t sizes[] = {222, 222, 215};
    const char *raw[] = {
        "4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d54"
        "6e1768747470733a2f2f7777772e6578616d706c652e636f6d",
        "4803333037c1c0bf",
        "88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d"
        "4153444a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b20766572"
        "73696f6e3d31",
    };
    const char *huffman[] = {
        "488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82ae43d3",
        "4883640effc1c0bf",
        "88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
    };
    for (const char *const *blocks : {raw, huffman}) {
        // Both arrays are compared by address here, just to name the one in use.
        SCOPED_TRACE(blocks == raw ? "C.5" : "C.6");
        // Whole blocks, single bytes and groups of three cut the entries at different places; each
        // must give the same fields and the same evictions.
        for (size_t step : {SIZE_MAX, size_t{1}, size_t{3}}) {
            Decoder dec;
            // Sets the limit directly on the context, since the blocks carry no size update. It
            // must come before the first block: with the default 4096 bytes nothing would be
            // evicted and the indexes in later blocks would point at other entries.
            nvx_hpack_resize_dynamic_table(&dec.decoder.context, 256);
            for (int i = 0; i < 3; ++i) {
                List decoded;
                ASSERT_EQ(0, dec.Decode(Hex(blocks[i]), &decoded, step));
                EXPECT_EQ(responses[i], decoded);
                EXPECT_EQ(tables[i], DynamicTable(dec.decoder.context));
                EXPECT_EQ(sizes[i], dec.decoder.context.size);
            }
        }
    }
}

// Looks up headers in a context with an empty dynamic table, so a hit can come only from the
// static table.
TEST(Hpack, StaticLookups) {
    nvx_hpack_context context;
    nvx_hpack_context_init(&context, nvx_default_allocator(), NVX_LS_HTTP_ENCODER, nullptr);
    // An index of 0 means that not even the name was found. A nonzero index with found_value false
    // is a match on the name alone: ":method: PUT" gives 2, the first ":method" entry, whose name
    // can be reused. An empty value, as for ":authority", does not count as a value match.
    struct Case {
        const char *name;
        const char *value;
        bool search_value;
        size_t index;
        bool found_value;
    } cases[] = {
        {":method", "GET", true, 2, true},
        {":method", "", false, 2, false},
        {":method", "PUT", true, 2, false},
        {":status", "404", true, 13, true},
        {":authority", "", true, 1, false},
        {":path", "/x", true, 4, false},
        {"x-unknown", "v", true, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nvx_http_header header = {Cur(c.name), Cur(c.value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        // Starts as the opposite of the expected answer, so a lookup that leaves the flag
        // unwritten fails the test.
        bool found_value = !c.found_value;
        EXPECT_EQ(c.index, nvx_hpack_find_index(&context, &header, c.search_value, &found_value));
        EXPECT_EQ(c.found_value, found_value);
    }
    nvx_hpack_context_clean_up(&context);
}

// Follows one context through filling, eviction, shrinking, an oversized entry, a zero limit and
// growth. Each stage starts from the table the previous one left, so the order matters.
TEST(Hpack, DynamicTableEvictionAndLimits) {
    nvx_hpack_context context;
    nvx_hpack_context_init(&context, nvx_default_allocator(), NVX_LS_HTTP_ENCODER, nullptr);
    /* 41 entries of 100 bytes into 4096: the 41st evicts the oldest, and index 62 is always the newest. */
    std::vector<std::string> names;
    for (int i = 0; i < 41; ++i) {
        char name[8];
        snprintf(name, sizeof(name), "n%03d", i);
        names.emplace_back(name);
    }
    // The value length makes each entry exactly 100 bytes: 4 for a name such as "n007", 64 for the
    // value and 32 of overhead.
    const std::string value(100 - 32 - 4, 'v');
    for (int i = 0; i < 41; ++i) {
        nvx_http_header header = {Cur(names[i]), Cur(value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        ASSERT_EQ(0, nvx_hpack_insert_header(&context, &header));
        EXPECT_EQ(names[i], Str(nvx_hpack_get_header(&context, 62)->name));
        bool found_value = false;
        // The lookup by name and value must follow the shifting indexes: each insertion moves the
        // older entries up by one, and the new one is found at 62.
        EXPECT_EQ(62u, nvx_hpack_find_index(&context, &header, true, &found_value));
        EXPECT_TRUE(found_value);
    }
    EXPECT_EQ(40u, nvx_hpack_get_dynamic_table_num_elements(&context));
    // Forty entries fill 4000 bytes; one more would make 4100, over the limit of 4096, so the
    // count stays at 40.
    EXPECT_EQ(4000u, context.size);
    nvx_http_header oldest = {Cur(names[0]), Cur(value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    bool found_value = false;
    // An evicted entry must also leave the lookup structures, otherwise the encoder could send an
    // index the peer no longer has.
    EXPECT_EQ(0u, nvx_hpack_find_index(&context, &oldest, true, &found_value));
    // With 40 entries the valid dynamic indexes are 62 to 101, so 102 is the first one past the
    // end. Such an index gives null and sets the error, and so does index 0 give null, as HPACK
    // has no entry there.
    EXPECT_EQ(nullptr, nvx_hpack_get_header(&context, 62 + 40));
    EXPECT_EQ(NVX_ERROR_INVALID_INDEX, nvx_last_error());
    EXPECT_EQ(nullptr, nvx_hpack_get_header(&context, 0));

    /* Shrinking keeps the newest entries and their lookups. */
    ASSERT_EQ(0, nvx_hpack_resize_dynamic_table(&context, 250));
    // At 100 bytes each, two entries fit in 250 and a third would need 300.
    EXPECT_EQ(2u, nvx_hpack_get_dynamic_table_num_elements(&context));
    EXPECT_EQ(names[40], Str(nvx_hpack_get_header(&context, 62)->name));
    nvx_http_header second = {Cur(names[39]), Cur(value), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    // The older survivor is now found at 63, which shows that the lookups still agree with the
    // table after many entries were dropped.
    EXPECT_EQ(63u, nvx_hpack_find_index(&context, &second, true, &found_value));

    /* One entry larger than the table empties it and is not an error. */
    const std::string big(300, 'b');
    // This entry needs 3 + 300 + 32 = 335 bytes against a limit of 250. HPACK has the table evict
    // everything to make room and then not add the entry, and both peers must do the same to stay
    // in step.
    nvx_http_header huge = {Cur("big"), Cur(big), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    EXPECT_EQ(0, nvx_hpack_insert_header(&context, &huge));
    EXPECT_EQ(0u, nvx_hpack_get_dynamic_table_num_elements(&context));
    EXPECT_EQ(0u, context.size);

    /* A table of size 0 stays empty. */
    ASSERT_EQ(0, nvx_hpack_resize_dynamic_table(&context, 0));
    // Even this small entry counts 1 + 1 + 32 = 34 bytes, so it cannot fit a limit of 0; the
    // insertion still reports success.
    nvx_http_header small = {Cur("a"), Cur("b"), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
    EXPECT_EQ(0, nvx_hpack_insert_header(&context, &small));
    EXPECT_EQ(0u, nvx_hpack_get_dynamic_table_num_elements(&context));
    /* And grows again from empty. */
    ASSERT_EQ(0, nvx_hpack_resize_dynamic_table(&context, 4096));
    EXPECT_EQ(0, nvx_hpack_insert_header(&context, &small));
    EXPECT_EQ("a", Str(nvx_hpack_get_header(&context, 62)->name));

    // The largest accepted limit is 16777216 bytes. One more is refused with an overflow error,
    // and the context stays usable, as the next call shows.
    EXPECT_EQ(-1, nvx_hpack_resize_dynamic_table(&context, 16777217));
    EXPECT_EQ(NVX_ERROR_OVERFLOW_DETECTED, nvx_last_error());
    EXPECT_EQ(0, nvx_hpack_resize_dynamic_table(&context, 16777216));
    nvx_hpack_context_clean_up(&context);
}

// Checks that indexes and lookups stay right while the entry storage grows to hold many more
// entries than the default limit allows.
TEST(Hpack, RingGrowsPastItsFirstCapacity) {
    nvx_hpack_context context;
    nvx_hpack_context_init(&context, nvx_default_allocator(), NVX_LS_HTTP_DECODER, nullptr);
    // Raises the limit so that nothing is evicted: 1200 entries of at most 5 + 0 + 32 = 37 bytes
    // need under 45000 bytes, far below 1 << 20. At the default of 4096 most of them would be
    // gone.
    ASSERT_EQ(0, nvx_hpack_resize_dynamic_table(&context, 1 << 20));
    std::vector<std::string> names;
    for (int i = 0; i < 1200; ++i) names.push_back("h" + std::to_string(i));
    for (int i = 0; i < 1200; ++i) {
        nvx_http_header header = {Cur(names[i]), Cur(""), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        ASSERT_EQ(0, nvx_hpack_insert_header(&context, &header));
    }
    EXPECT_EQ(1200u, nvx_hpack_get_dynamic_table_num_elements(&context));
    // Samples the newest entry, the oldest and several between. Age 0 is "h1199" at index 62, and
    // age 1199 is "h0" at index 1261; both the index and the name lookup must agree on each.
    for (int age : {0, 1, 511, 512, 767, 1199}) {
        EXPECT_EQ(names[1199 - age], Str(nvx_hpack_get_header(&context, 62 + age)->name));
        nvx_http_header header = {Cur(names[1199 - age]), Cur(""), NVX_HTTP_HEADER_COMPRESSION_USE_CACHE};
        // Starts true because a search for the name alone must clear it, even though the value
        // happens to match as well.
        bool found_value = true;
        EXPECT_EQ(62u + age, nvx_hpack_find_index(&context, &header, false, &found_value));
        EXPECT_FALSE(found_value);
    }
    nvx_hpack_context_clean_up(&context);
}

// Decodes integers with a 5-bit prefix, where a first byte below 31 is the value itself and 31
// means that continuation bytes follow, seven bits each with the lowest group first.
TEST(Hpack, IntegerDecodingLimits) {
    struct Case {
        const char *hex;
        int error;
        uint64_t value;
    } cases[] = {
        {"0a", 0, 10},
        {"1f9a0a", 0, 1337}, /* RFC 7541 C.1.2, 5-bit prefix */
        /* Nine continuation bytes whose value fits. */
        {"1fffffffffffffffff7f", 0, 31 + ((UINT64_C(1) << 63) - 1)},
        /* Ten continuation bytes. */
        {"1f80808080808080808001", NVX_ERROR_OVERFLOW_DETECTED, 0},
        /* Nine that wrap around 64 bits. */
        {"1fffffffffffffffffff01", NVX_ERROR_OVERFLOW_DETECTED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hex);
        for (size_t step : {SIZE_MAX, size_t{1}}) {
            // Each run needs its own decoder, because a failed or unfinished integer leaves
            // progress behind in it.
            Decoder dec;
            auto bytes = Hex(c.hex);
            uint64_t value = 0;
            bool complete = false;
            int error = 0;
            // Stops as soon as the integer is complete or an error is seen. The advance is capped
            // at the input size, so a step of SIZE_MAX ends the loop after one pass instead of
            // overflowing the offset on a later one.
            for (size_t offset = 0; offset < bytes.size() && !complete && !error; offset += std::min(step, bytes.size())) {
                nvx_byte_cursor in = nvx_byte_cursor_from_array(bytes.data() + offset, std::min(step, bytes.size() - offset));
                if (nvx_hpack_decode_integer(&dec.decoder, &in, 5, &value, &complete)) error = nvx_last_error();
            }
            EXPECT_EQ(c.error, error);
            // The value and the completion flag carry meaning only on success, so they are left
            // unchecked after an error.
            if (!c.error) {
                EXPECT_TRUE(complete);
                EXPECT_EQ(c.value, value);
            }
        }
    }
}

// Decodes single string literals, mainly to pin down the padding rules of Huffman coding: at most
// 7 bits, all of them ones. In the first case "a" has the 5-bit code 00011, and three one bits
// fill the byte to 0x1f.
TEST(Hpack, StringDecodingErrors) {
    struct Case {
        const char *name;
        const char *hex;
        int error;
        const char *text;
    } cases[] = {
        {"huffman a with 3 one bits of padding", "811f", 0, "a"},
        {"eight bits of padding", "81ff", NVX_ERROR_INVALID_ARGUMENT, nullptr},
        {"padding with a zero bit", "8110", NVX_ERROR_INVALID_ARGUMENT, nullptr},
        {"end-of-string code plus 2 pad bits", "84ffffffff", NVX_ERROR_COMPRESSION_UNKNOWN_SYMBOL, nullptr},
        {"raw string", "03616263", 0, "abc"},
        {"empty", "00", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        auto bytes = Hex(c.hex);
        nvx_byte_cursor in = nvx_byte_cursor_from_array(bytes.data(), bytes.size());
        nvx_byte_buf out;
        // One byte of room makes "abc" depend on the decoder growing the buffer.
        nvx_byte_buf_init(&out, nvx_default_allocator(), 1);
        bool complete = false;
        int result = nvx_hpack_decode_string(&dec.decoder, &in, &out, &complete);
        // The last error is read only after a failure, since a successful call need not clear an
        // older one.
        EXPECT_EQ(c.error, result ? nvx_last_error() : 0);
        if (!c.error) {
            EXPECT_TRUE(complete);
            EXPECT_EQ(c.text, Str(nvx_byte_cursor_from_buf(&out)));
        }
        nvx_byte_buf_clean_up(&out);
    }
}

// The bit-by-bit decoder of the compression library, with the string's padding rules, is the reference the
// table-driven string decoder must match: the same bytes, the same error for every input and every split.
int ReferenceHuffmanString(const std::vector<uint8_t> &code, std::string *text) {
    // Returns 0 or the error code, and in *text whatever was decoded up to that point. Its input
    // is the Huffman code alone, without the length prefix.
    nvx_huffman_decoder reference;
    nvx_huffman_decoder_init(&reference, hpack_get_coder());
    // The buffer starts with one byte, so longer text needs this permission to grow.
    nvx_huffman_decoder_allow_growth(&reference, true);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 1);
    nvx_byte_cursor in = nvx_byte_cursor_from_array(code.data(), code.size());
    int error = 0;
    if (nvx_huffman_decode(&reference, &in, &out)) {
        error = nvx_last_error();
    } else if (in.len > 0 || reference.num_bits >= 8) {
        // Input left over, or a whole byte of undecoded bits, is more than padding may be,
        // whatever the bits are.
        error = NVX_ERROR_INVALID_ARGUMENT;
    } else if (reference.num_bits > 0) {
        // The undecoded bits sit at the top of working_bits, so the mask covers that many high
        // bits. For 0x1f, 3 bits remain after "a", the mask has its top three bits set, and all
        // three must be ones. The check for more than 0 bits also avoids a shift by 64, which is
        // undefined.
        uint64_t mask = ~UINT64_C(0) << (64 - reference.num_bits);
        if ((reference.working_bits & mask) != mask) error = NVX_ERROR_INVALID_ARGUMENT;
    }
    *text = Str(nvx_byte_cursor_from_buf(&out));
    nvx_byte_buf_clean_up(&out);
    return error;
}

// Runs the same code through the string decoder in pieces of `step` bytes and reports its result
// in the same form as the reference, so the two can be compared directly.
int TableHuffmanString(const std::vector<uint8_t> &code, size_t step, std::string *text) {
    Decoder dec;
    // Builds the length prefix in one byte: the top bit marks Huffman coding and the low 7 hold
    // the size. This works up to 126 bytes; 127 would mean that continuation bytes follow, so
    // callers must skip longer codes.
    std::vector<uint8_t> block = {static_cast<uint8_t>(0x80 | code.size())};
    block.insert(block.end(), code.begin(), code.end());
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 0);
    bool complete = false;
    int error = 0;
    for (size_t at = 0; at < block.size() && !complete && !error; at += step) {
        nvx_byte_cursor in = nvx_byte_cursor_from_array(block.data() + at, std::min(step, block.size() - at));
        if (nvx_hpack_decode_string(&dec.decoder, &in, &out, &complete)) {
            error = nvx_last_error();
        } else {
            // The string ends where the block ends, so a successful call has to use up its whole
            // piece. Bytes left here would be lost, as the loop always moves on by `step`.
            EXPECT_EQ(0u, in.len);
        }
    }
    // After the last piece the string must be either finished or rejected; an input that merely
    // ran out would otherwise look like success.
    EXPECT_TRUE(error || complete);
    *text = Str(nvx_byte_cursor_from_buf(&out));
    nvx_byte_buf_clean_up(&out);
    return error;
}

// Compares the two decoders over fixed, exhaustive, random and validly encoded inputs. Most
// arbitrary bytes are not valid codes, so the mix is chosen to reach both the errors and long
// successful decodes.
TEST(Hpack, HuffmanStringsDecodeAsTheBitByBitDecoderDoes) {
    std::vector<std::vector<uint8_t>> inputs = {
        Hex("f1e3c2e5f23a6ba0ab90f4ff"),  // www.example.com
        Hex("1f"), Hex("ff"), Hex("10"), Hex("fffffffc"), Hex("fffffffd"), Hex("fffffffe"), Hex("ffffffff"),
        Hex("3fffffff"), Hex("07ffffffff"), Hex("0fffffffff"), Hex("fffffff0"), Hex("fffffffc00"),
        Hex("ffffffffff"), Hex("00ffffffff"), Hex("fe3f"), Hex("ffff"), Hex("fffe"),
    };
    // Every byte alone and at the end of a valid prefix, then random strings, many of 0xff runs to reach the
    // end-of-string code at every bit offset.
    for (int b = 0; b < 256; ++b) {
        inputs.push_back({static_cast<uint8_t>(b)});
        inputs.push_back({0x1f, static_cast<uint8_t>(b)});
        // Three 0xff bytes supply 24 one bits, so the last byte decides among the longest codes,
        // which run up to 30 bits.
        inputs.push_back({0xff, 0xff, 0xff, static_cast<uint8_t>(b)});
    }
    // A fixed seed gives the same inputs on each run, so a failure can be repeated. The low 8 bits
    // are shifted away because in this kind of generator they repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 2500; ++i) {
        std::vector<uint8_t> code(1 + next() % 20);
        // About a third of the bytes are forced to 0xff; uniformly random bytes would rarely give
        // runs of ones long enough for the longest codes.
        for (auto &byte : code) byte = (next() % 3 == 0) ? 0xff : static_cast<uint8_t>(next());
        inputs.push_back(code);
    }
    for (int i = 0; i < 500; ++i) {
        // A valid encoding of random bytes, sometimes with its last byte changed.
        Encoder enc;
        // Random bytes mostly have codes longer than 8 bits, so the smallest-size mode would often
        // send them raw, and there would be no Huffman code to take from the block.
        nvx_hpack_encoder_set_huffman_mode(&enc.encoder, NVX_HPACK_HUFFMAN_ALWAYS);
        std::string text(1 + next() % 60, '\0');
        for (auto &c : text) c = static_cast<char>(next());
        nvx_byte_buf out;
        nvx_byte_buf_init(&out, nvx_default_allocator(), 128);
        ASSERT_EQ(0, nvx_hpack_encode_string(&enc.encoder, Cur(text), &out));
        std::vector<uint8_t> block(out.buffer, out.buffer + out.len);
        nvx_byte_buf_clean_up(&out);
        if (block[0] == 0xff) continue;  // A length of 127 or more has a longer prefix.
        // The first byte is the length prefix, which TableHuffmanString adds again for the code it
        // is given.
        std::vector<uint8_t> code(block.begin() + 1, block.end());
        // Changing the last byte of odd-numbered inputs disturbs the final symbol or the padding
        // after a long valid start, so errors are also tested late in a string.
        if (i % 2) code.back() = static_cast<uint8_t>(next());
        inputs.push_back(code);
    }
    size_t successes = 0;
    for (const auto &code : inputs) {
        // Keeps the size within the one-byte length prefix that TableHuffmanString writes.
        if (code.size() > 126) continue;
        SCOPED_TRACE(ToHex(code.data(), code.size()));
        std::string expected;
        int expected_error = ReferenceHuffmanString(code, &expected);
        successes += expected_error == 0;
        // A prefix and at most 126 bytes of code make 127 bytes, so a step of 200 passes the whole
        // string at once, while 1 and 2 split it at different places.
        for (size_t step : {size_t{1}, size_t{2}, size_t{200}}) {
            std::string text;
            int error = TableHuffmanString(code, step, &text);
            ASSERT_EQ(expected_error, error) << "step " << step;
            // After an error the text is not compared, as the two may have written different
            // amounts before they stopped.
            if (!error) {
                ASSERT_EQ(expected, text) << "step " << step;
            }
        }
    }
    // Guards against a comparison in which nearly all inputs fail in both decoders and little real
    // text is checked.
    EXPECT_GT(successes, 500u);
}

// A length above the limit must be refused as soon as it is known, before string bytes are read or
// stored, so that a peer cannot make the decoder collect a huge string.
TEST(Hpack, StringLongerThanHeaderListLimitFailsBeforeReading) {
    Decoder dec;
    nvx_hpack_decoder_set_max_header_list_size(&dec.decoder, 100);
    std::vector<uint8_t> bytes;
    nvx_byte_buf length;
    nvx_byte_buf_init(&length, nvx_default_allocator(), 8);
    // Writes length 101, one over the limit, with the Huffman bit clear. It is below 127, so it
    // fits in the 7-bit prefix as a single byte.
    ASSERT_EQ(0, nvx_hpack_encode_integer(101, 0, 7, &length));
    bytes.assign(length.buffer, length.buffer + length.len);
    nvx_byte_buf_clean_up(&length);
    // One byte of the announced 101 is enough: it is there to show whether the decoder goes on
    // reading after the length.
    bytes.push_back('x');
    nvx_byte_cursor in = nvx_byte_cursor_from_array(bytes.data(), bytes.size());
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 8);
    bool complete = false;
    EXPECT_EQ(-1, nvx_hpack_decode_string(&dec.decoder, &in, &out, &complete));
    EXPECT_EQ(NVX_ERROR_HTTP_PROTOCOL_ERROR, nvx_last_error());
    EXPECT_EQ(1u, in.len); /* the string's byte is left unread */
    EXPECT_EQ(0u, out.len);
    nvx_byte_buf_clean_up(&out);
}

// Covers references and size updates that break the decoder's current limits, each on a new
// decoder with an empty dynamic table and the default limit of 4096.
TEST(Hpack, BlockDecodingErrors) {
    struct Case {
        const char *name;
        const char *hex;
        int error;
    } cases[] = {
        {"index 0", "80", NVX_ERROR_INVALID_INDEX},
        {"index past the tables", "be", NVX_ERROR_INVALID_INDEX},
        {"literal name index past the tables", "7e0161", NVX_ERROR_INVALID_INDEX},
        {"size update above the setting", "3fe21f", NVX_ERROR_INVALID_ARGUMENT}, /* 4097 */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder dec;
        List out;
        EXPECT_EQ(c.error, dec.Decode(Hex(c.hex), &out));
    }
    /* A size update equal to the setting is accepted and reported. */
    Decoder dec;
    List out;
    std::vector<size_t> resizes;
    ASSERT_EQ(0, dec.Decode(Hex("3fe11f"), &out, SIZE_MAX, &resizes));
    EXPECT_EQ(std::vector<size_t>{4096}, resizes);
}

// Uses one encoder throughout, so the later parts rely on "x-a" and "x-b" having been stored by
// the first block. Huffman coding is off so that the expected bytes show the text directly.
TEST(Hpack, EncoderIndexingAndCompressionSettings) {
    Encoder enc;
    nvx_hpack_encoder_set_huffman_mode(&enc.encoder, NVX_HPACK_HUFFMAN_NEVER);
    const List list = {{"x-a", "1"}, {"x-b", "2"}};
    /* First literals with incremental indexing, then indexed entries. */
    EXPECT_EQ("4003782d61013140037" "82d620132", enc.Encode(list));
    // "x-a" was stored first and is now the older entry at index 63 (0x80 + 63 = 0xbf); "x-b" is
    // the newest, at 62 (0xbe).
    EXPECT_EQ("bfbe", enc.Encode(list));

    /* Never-indexed literals even when the header is in a table. */
    Headers secret({{"x-a", "1"}, {":method", "GET"}}, NVX_HTTP_HEADER_COMPRESSION_NO_FORWARD_CACHE);
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 16);
    ASSERT_EQ(0, nvx_hpack_encode_header_block(&enc.encoder, secret.headers, &out));
    /* The collection keeps pseudo-headers in front. */
    EXPECT_EQ("1203474554" "1f300131", ToHex(out.buffer, out.len));
    nvx_byte_buf_clean_up(&out);

    // This setting also sends a literal without storing it, but with the pattern that lets
    // intermediaries index it, so the first byte starts with 0x00 rather than 0x10.
    Headers uncached({{"x-c", "3"}}, NVX_HTTP_HEADER_COMPRESSION_NO_CACHE);
    nvx_byte_buf_init(&out, nvx_default_allocator(), 16);
    ASSERT_EQ(0, nvx_hpack_encode_header_block(&enc.encoder, uncached.headers, &out));
    EXPECT_EQ("0003782d630133", ToHex(out.buffer, out.len));
    // Still the two entries from the first block: neither of the uncached forms may add one, or
    // the encoder's table would drift from the peer's.
    EXPECT_EQ(2u, nvx_hpack_get_dynamic_table_num_elements(&enc.encoder.context));
    nvx_byte_buf_clean_up(&out);
}

// Changes made between two blocks are announced at the start of the next one. The lowest size has
// to be sent as well as the final one, since passing through it evicts entries that the decoder
// must also drop.
TEST(Hpack, TwoSettingsChangesGiveTwoSizeUpdatesSmallestFirst) {
    Encoder enc;
    // Fills the table, so that the literal in the next block proves the entry was evicted.
    enc.Encode({{"x-a", "1"}});
    nvx_hpack_encoder_update_max_table_size(&enc.encoder, 0);
    nvx_hpack_encoder_update_max_table_size(&enc.encoder, 4096);
    /* 0x20 (size 0), then 0x3f e1 1f (size 4096), then the header again as a literal: the table was emptied. */
    EXPECT_EQ("203fe11f" "4003782d610131", enc.Encode({{"x-a", "1"}}));
    /* One change gives one update; none gives none. */
    nvx_hpack_encoder_update_max_table_size(&enc.encoder, 100);
    // Size 100 is sent as 31 + 69 (0x3f 0x45). The entry needs 3 + 1 + 32 = 36 bytes, so it
    // survives the smaller limit and is still index 62.
    EXPECT_EQ("3f45be", enc.Encode({{"x-a", "1"}}));
    EXPECT_EQ("be", enc.Encode({{"x-a", "1"}}));

    Decoder dec;
    List out;
    std::vector<size_t> resizes;
    ASSERT_EQ(0, dec.Decode(Hex("203fe11f"), &out, SIZE_MAX, &resizes));
    // The decoder reports both updates in order, so the pass through 0 is not lost on the
    // receiving side.
    EXPECT_EQ((std::vector<size_t>{0, 4096}), resizes);
}

// In the default mode Huffman coding is used only when it makes the string strictly shorter; a tie
// keeps the raw form.
TEST(Hpack, HuffmanTieIsSentRaw) {
    Encoder enc;
    nvx_byte_buf out;
    nvx_byte_buf_init(&out, nvx_default_allocator(), 2);
    /* "0" is 5 bits: one byte either way. */
    ASSERT_EQ(0, nvx_hpack_encode_string(&enc.encoder, Cur("0"), &out));
    EXPECT_EQ("0130", ToHex(out.buffer, out.len));
    // Resetting the length reuses the buffer, so the next comparison sees only the new string.
    out.len = 0;
    /* "aaaa" is 4 x 5 bits = 3 bytes Huffman: shorter. */
    ASSERT_EQ(0, nvx_hpack_encode_string(&enc.encoder, Cur("aaaa"), &out));
    // The first byte is 0x80 plus the length 3, and the last 4 bits are one bits that pad the 20
    // bits of code to full bytes.
    EXPECT_EQ("8318c63f", ToHex(out.buffer, out.len));
    nvx_byte_buf_clean_up(&out);

    // A mode outside the defined values must be refused before anything is written, so the buffer
    // still has length 0.
    nvx_hpack_encoder_set_huffman_mode(&enc.encoder, static_cast<nvx_hpack_huffman_mode>(7));
    nvx_byte_buf_init(&out, nvx_default_allocator(), 2);
    EXPECT_EQ(-1, nvx_hpack_encode_string(&enc.encoder, Cur("x"), &out));
    EXPECT_EQ(NVX_ERROR_INVALID_ARGUMENT, nvx_last_error());
    EXPECT_EQ(0u, out.len);
    nvx_byte_buf_clean_up(&out);
}

// Covers values within the prefix, at its limit and far beyond it. 31 with a 5-bit prefix fills
// the prefix, so a zero byte must follow to say that nothing is added. 1337 leaves 1306 after the
// prefix, sent as 26 with the continuation bit (0x9a) and then 10.
TEST(Hpack, IntegerEncoding) {
    struct Case {
        uint64_t value;
        uint8_t prefix;
        const char *hex;
    } cases[] = {{10, 5, "0a"}, {1337, 5, "1f9a0a"}, {42, 8, "2a"}, {31, 5, "1f00"}, {UINT64_MAX, 7, "7f80ffffffffffffffff01"}};
    for (const auto &c : cases) {
        nvx_byte_buf out;
        // Longer encodings need more than the one byte of room given here, so they also test that
        // the buffer grows.
        nvx_byte_buf_init(&out, nvx_default_allocator(), 1);
        ASSERT_EQ(0, nvx_hpack_encode_integer(c.value, 0, c.prefix, &out));
        EXPECT_EQ(c.hex, ToHex(out.buffer, out.len));
        nvx_byte_buf_clean_up(&out);
    }
}

/* ---- The public story suite: header blocks written by other encoders, decoded in sequence by one decoder ---- */

struct StoryBlock {
    // Used in failure messages to point at the block within its story.
    size_t seqno = 0;
    size_t header_table_size = 0; /* 0: the case names none */
    std::vector<uint8_t> wire;
    // Tells a case without wire data from one whose wire is an empty string.
    bool has_wire = false;
    List headers;
};

// Builds the path from the source directory set at compile time, so the tests find the suite
// whatever directory they run from.
std::filesystem::path StoriesRoot() {
    return std::filesystem::path(OMBREL_SOURCE_DIR) / "tests/crt/nvx-c-http/hpack_stories/node_modules/hpack/test/hpack-test-case";
}

/* Reads one story file; false with *why set when it is not of the suite's form. */
bool ReadStory(const std::filesystem::path &path, std::vector<StoryBlock> *blocks, std::string *why) {
    // Binary mode keeps the bytes as they are on disk, so the number read agrees with the file
    // size used for the string.
    std::ifstream in(path, std::ios::binary);
    std::string text(std::filesystem::file_size(path), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    nvx_json_value *root = nvx_json_value_new_from_string(nvx_default_allocator(), Cur(text));
    if (!root) {
        *why = "not JSON";
        return false;
    }
    bool ok = true;
    nvx_json_value *cases = nvx_json_value_get_from_object_c_str(root, "cases");
    if (!cases || !nvx_json_value_is_array(cases)) {
        *why = "no cases array";
        ok = false;
    }
    // Errors inside the loop leave it with a break rather than a return, so that the JSON tree is
    // still freed below. Blocks read before the error stay in *blocks.
    for (size_t i = 0; ok && i < nvx_json_get_array_size(cases); ++i) {
        nvx_json_value *c = nvx_json_get_array_element(cases, i);
        StoryBlock block;
        double number = 0;
        if (nvx_json_value *seqno = nvx_json_value_get_from_object_c_str(c, "seqno")) {
            // A missing or zero table size both end up as 0, which readers of the block take as no
            // change.
            nvx_json_value_get_number(seqno, &number);
            block.seqno = static_cast<size_t>(number);
        }
        if (nvx_json_value *size = nvx_json_value_get_from_object_c_str(c, "header_table_size")) {
            nvx_json_value_get_number(size, &number);
            block.header_table_size = static_cast<size_t>(number);
        }
        nvx_byte_cursor cursor;
        if (nvx_json_value *wire = nvx_json_value_get_from_object_c_str(c, "wire")) {
            if (nvx_json_value_get_string(wire, &cursor)) {
                *why = "wire is not a string";
                ok = false;
                break;
            }
            block.wire = Hex(Str(cursor));
            block.has_wire = true;
        }
        nvx_json_value *headers = nvx_json_value_get_from_object_c_str(c, "headers");
        if (!headers || !nvx_json_value_is_array(headers)) {
            *why = "case without headers";
            ok = false;
            break;
        }
        for (size_t h = 0; h < nvx_json_get_array_size(headers); ++h) {
            nvx_json_value *entry = nvx_json_get_array_element(headers, h);
            // Each header is an object keyed by the header's own name, so the name is found by
            // walking the members. The lambda captures nothing because it is passed as a plain
            // callback; the list travels through the user pointer, and returning 0 lets the walk
            // go on.
            nvx_json_const_iterate_object(
                entry,
                [](const nvx_byte_cursor *key, const nvx_json_value *value, bool *, void *user) {
                    nvx_byte_cursor v;
                    nvx_json_value_get_string(value, &v);
                    static_cast<List *>(user)->emplace_back(Str(*key), Str(v));
                    return 0;
                },
                &block.headers);
        }
        blocks->push_back(std::move(block));
    }
    nvx_json_value_destroy(root);
    return ok;
}

// Finds the story files by name and leaves out the directories whose wires cannot be used.
std::vector<std::filesystem::path> StoryFilesOnDisk() {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code forms do not throw when the directory is missing. The result is then an empty
    // list, which the count check at the start of each story test reports.
    for (auto it = std::filesystem::recursive_directory_iterator(StoriesRoot(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto &p = it->path();
        /* Three encoders of the suite wrote drafts older than the final HPACK: their wires index the static table
         * one place off (0x87 for ":scheme: http", which is index 6), and two of them use an older Huffman code.
         * Those blocks are not valid HPACK; the raw-data stories keep their headers for the round trip. */
        const auto dir = p.parent_path().filename();
        if (dir == "hyper-hpack" || dir == "node-http2-protocol" || dir == "twitter-hpack") continue;
        // rfind with position 0 tests for a prefix. It keeps out other JSON files in the suite,
        // such as package data.
        if (p.extension() == ".json" && p.filename().string().rfind("story_", 0) == 0) files.push_back(p);
    }
    // Directory order is unspecified. Sorting gives each story a stable position, and the tests
    // use that position to choose which stories get the slower runs.
    std::sort(files.begin(), files.end());
    return files;
}

struct Story {
    std::filesystem::path file;
    std::vector<StoryBlock> blocks;
};

/* The suite is large (tens of megabytes of JSON): read once for both tests. */
const std::vector<Story> &Stories() {
    // Initialized on the first call and kept for the rest of the run. A file that cannot be read
    // is reported as a failure of whichever test calls first, and is then left out for both.
    static const std::vector<Story> stories = [] {
        std::vector<Story> out;
        for (const auto &file : StoryFilesOnDisk()) {
            Story story{file, {}};
            std::string why;
            if (!ReadStory(file, &story.blocks, &why)) {
                ADD_FAILURE() << file << ": " << why;
                continue;
            }
            out.push_back(std::move(story));
        }
        return out;
    }();
    return stories;
}

// Decodes wires written by other encoders, which checks choices of representation that our own
// encoder may never make.
TEST(HpackStories, EveryStoryDecodesInSequenceWithOneDecoder) {
    const auto &stories = Stories();
    /* The suite is installed by scripts/install-deps.sh: without it the test fails rather than passing on nothing. */
    ASSERT_GT(stories.size(), 300u) << "HPACK stories missing under " << StoriesRoot() << ": run scripts/install-deps.sh";
    size_t decoded_blocks = 0;
    // Counts failures by directory, which is named after the encoder, so a problem with one
    // encoder's style stands out in the summary.
    std::map<std::string, size_t> failing;
    for (size_t f = 0; f < stories.size(); ++f) {
        const auto &file = stories[f].file;
        const auto &blocks = stories[f].blocks;
        if (blocks.empty() || !blocks[0].has_wire) continue; /* the raw-data stories carry headers alone */
        /* Whole blocks, and for every fourth story one byte at a time (each entry cut at every point). */
        for (size_t step : {SIZE_MAX, size_t{1}}) {
            if (step == 1 && f % 4) continue;
            // A new decoder for each run matches the start of a connection; the blocks of one
            // story then share it.
            Decoder dec;
            for (const auto &block : blocks) {
                /* A case's table size is the setting the decoder announced before that block. */
                if (block.header_table_size) {
                    nvx_hpack_decoder_update_max_table_size(&dec.decoder, static_cast<uint32_t>(block.header_table_size));
                }
                List decoded;
                int rc = dec.Decode(block.wire, &decoded, step);
                // The header list is compared even when decoding succeeds, because an index into a
                // table that has drifted gives wrong headers without an error.
                if (rc || decoded != block.headers) {
                    ADD_FAILURE() << file.string() << " seqno " << block.seqno << " step " << step << ": "
                                  << (rc ? nvx_error_name(nvx_last_error()) : "headers differ");
                    ++failing[file.parent_path().filename().string()];
                    // The rest of the story builds on the table this block should have left, so
                    // going on would only repeat the same failure.
                    break;
                }
                ++decoded_blocks;
            }
        }
    }
    for (const auto &f : failing) ADD_FAILURE() << f.first << ": " << f.second << " failing stories";
    // Makes sure the skips above did not leave too few wires to be a real test.
    EXPECT_GT(decoded_blocks, 10000u);
}

/* The headers of every story, re-encoded by our encoder in each Huffman mode (and with the story's table-size
 * changes) and decoded again by a fresh decoder, come back as they went in. */
TEST(HpackStories, EveryStoryRoundTripsThroughOurEncoder) {
    const auto &stories = Stories();
    ASSERT_GT(stories.size(), 300u) << "HPACK stories missing under " << StoriesRoot();
    const nvx_hpack_huffman_mode modes[] = {NVX_HPACK_HUFFMAN_SMALLEST, NVX_HPACK_HUFFMAN_NEVER, NVX_HPACK_HUFFMAN_ALWAYS};
    for (size_t f = 0; f < stories.size(); ++f) {
        const auto &file = stories[f].file;
        const auto &blocks = stories[f].blocks;
        for (auto mode : modes) {
            /* The default mode for every story, the forced ones for every third. */
            if (mode != NVX_HPACK_HUFFMAN_SMALLEST && f % 3) continue;
            // One encoder and one decoder stand for the two ends of a connection, for one story in
            // one mode.
            Encoder enc;
            nvx_hpack_encoder_set_huffman_mode(&enc.encoder, mode);
            Decoder dec;
            // Tracks the setting in force, starting from the default of 4096, so that an update is
            // made only when a story really changes it.
            size_t table_size = 4096;
            for (const auto &block : blocks) {
                if (block.header_table_size && block.header_table_size != table_size) {
                    table_size = block.header_table_size;
                    // Both ends must learn the new setting before the block: the encoder announces
                    // it at the start of its next block, and the decoder would reject a size above
                    // its own setting.
                    nvx_hpack_encoder_update_max_table_size(&enc.encoder, static_cast<uint32_t>(table_size));
                    nvx_hpack_decoder_update_max_table_size(&dec.decoder, static_cast<uint32_t>(table_size));
                }
                /* The collection puts pseudo-headers first, as HTTP/2 requires, and keeps field values without
                 * surrounding whitespace, which is not part of a value: compare in that form. */
                List expected;
                auto trimmed = [](const std::pair<std::string, std::string> &h) {
                    // For " a b " the first kept position is 1 and the last is 3, giving the 3
                    // characters "a b". A value of only spaces and tabs has neither, and becomes
                    // an empty string.
                    size_t b = h.second.find_first_not_of(" \t"), e = h.second.find_last_not_of(" \t");
                    return std::make_pair(h.first, b == std::string::npos ? std::string() : h.second.substr(b, e - b + 1));
                };
                // Two passes, pseudo-headers and then the rest, keep the original order within
                // each group. An empty name counts as an ordinary header and is tested first,
                // before its first character is looked at.
                for (const auto &h : block.headers) if (!h.first.empty() && h.first[0] == ':') expected.push_back(trimmed(h));
                for (const auto &h : block.headers) if (h.first.empty() || h.first[0] != ':') expected.push_back(trimmed(h));
                List decoded;
                ASSERT_EQ(0, dec.Decode(Hex(enc.Encode(block.headers)), &decoded))
                    << file << " seqno " << block.seqno << " mode " << mode << ": " << nvx_error_name(nvx_last_error());
                ASSERT_EQ(expected, decoded) << file << " seqno " << block.seqno << " mode " << mode;
                // The decoder's table limit changes to the new size only if the update travelled
                // inside the block, so this checks that the encoder really sent it.
                ASSERT_EQ(table_size, nvx_hpack_get_dynamic_table_max_size(&dec.decoder.context));
            }
        }
    }
}

}  // namespace

}  // namespace hpack_test
